// SPDX-License-Identifier: MIT
// The data classes both benchmarks code: what users pass (images, frames, noise)
// and the shapes that bound the encoder from either side.
#ifndef SUNVALE_DATA_CLASSES_HPP
#define SUNVALE_DATA_CLASSES_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench
{

enum class DataClass { Random, Bare, Image, Photo, LongRuns, Worst };
constexpr DataClass allClasses[] = {DataClass::Random, DataClass::Bare,     DataClass::Image,
                                    DataClass::Photo,  DataClass::LongRuns, DataClass::Worst};

inline const char *className(DataClass c)
{
    switch (c) {
    case DataClass::Random:
        return "random 0-255";
    case DataClass::Bare:
        return "bare 0-63";
    case DataClass::Image:
        return "image-like";
    case DataClass::Photo:
        return "photo-like";
    case DataClass::LongRuns:
        return "long runs";
    case DataClass::Worst:
        return "worst case";
    }
    return "?";
}

// splitmix64: fast, seeded, and the same bytes on every run.
struct Rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    unsigned byte() { return static_cast<unsigned>(next() >> 56); }
};

// A random walk in steps of -2..2, turned back at 0 and 255, the way a photograph's
// pixels run down a column: neighbours are close but equal only one time in five,
// so most units are lone bytes (mostly above 0x3F) and runs of 2 or 3 are common.
// One walk through the whole array, so every column is a walk of its own length.
inline void photoLike(unsigned char *d, size_t bytes, uint64_t seed)
{
    Rng rng{seed};
    int v = static_cast<int>(rng.byte());
    size_t i = 0;
    while (i < bytes) {
        uint64_t r = rng.next();
        for (int k = 0; k < 27 && i < bytes; k++, r /= 5) { // 5^27 < 2^64: 27 steps a draw
            v += static_cast<int>(r % 5) - 2;
            v = v < 0 ? -v : v > 255 ? 510 - v : v;
            d[i++] = static_cast<unsigned char>(v);
        }
    }
}

// A scanned page of text, column by column: a light background with a little
// noise (runs of 1 to 24 bytes, each of one of four levels near 237) broken now
// and then by a dark stroke (an edge, 1 to 8 dark bytes of a few levels, an edge).
// Its columns are short (100 to 300 rows), so their entry and tail weigh.
inline std::vector<unsigned char> scannedPage(size_t bytes, uint64_t seed = 1)
{
    std::vector<unsigned char> d(bytes);
    Rng rng{seed};
    size_t i = 0;
    auto put = [&](unsigned v) {
        if (i < bytes)
            d[i++] = static_cast<unsigned char>(v);
    };
    while (i < bytes) {
        const uint64_t r = rng.next();
        if (r % 100 < 12) {
            const unsigned edge = 110 + static_cast<unsigned>((r >> 8) % 90);
            put(edge);
            for (size_t n = 1 + (r >> 16) % 8, k = 0; k < n; k++)
                put(24 + static_cast<unsigned>((r >> (24 + 2 * k)) % 3));
            put(edge + static_cast<unsigned>((r >> 48) % 20));
        } else {
            const unsigned v = 235 + static_cast<unsigned>((r >> 16) % 4);
            for (size_t n = 1 + (r >> 8) % 24; n != 0; n--)
                put(v);
        }
    }
    return d;
}

// `bytes` bytes of one class, as one column-major array (columns are slices of it).
//   random 0-255  every byte value equally likely
//   bare 0-63     bytes 0..63 with no two neighbours equal: every byte stands alone
//   image-like    runs of 1..15 equal bytes, each run a random value
//   photo-like    photoLike: a random walk in small steps
//   long runs     one value throughout: every column is runs of 63
//   worst case    bytes 0x40..0xFF with no two neighbours equal: the code is 2*M
inline std::vector<unsigned char> makeData(DataClass c, size_t bytes, uint64_t seed = 1)
{
    std::vector<unsigned char> d(bytes);
    Rng rng{seed};
    size_t i = 0;
    switch (c) {
    case DataClass::Random:
        for (; i + 8 <= bytes; i += 8) {
            const uint64_t r = rng.next();
            for (int k = 0; k < 8; k++)
                d[i + k] = static_cast<unsigned char>(r >> (8 * k));
        }
        for (; i < bytes; i++)
            d[i] = static_cast<unsigned char>(rng.byte());
        break;
    case DataClass::Bare:
    case DataClass::Worst: {
        const unsigned base = c == DataClass::Bare ? 0 : 0x40;
        const unsigned span = c == DataClass::Bare ? 64 : 192;
        unsigned prev = 0x100;
        for (; i < bytes; i++) {
            unsigned v = base + static_cast<unsigned>(rng.next() % span);
            if (v == prev)
                v = base + (v - base + 1) % span;
            d[i] = static_cast<unsigned char>(v);
            prev = v;
        }
        break;
    }
    case DataClass::Image:
        while (i < bytes) {
            const uint64_t r = rng.next();
            size_t n = 1 + static_cast<size_t>(r % 15);
            const unsigned char v = static_cast<unsigned char>(r >> 32);
            for (; n != 0 && i < bytes; n--)
                d[i++] = v;
        }
        break;
    case DataClass::Photo:
        photoLike(d.data(), bytes, seed);
        break;
    case DataClass::LongRuns:
        for (; i < bytes; i++)
            d[i] = 0x55;
        break;
    }
    return d;
}

} // namespace bench

#endif
