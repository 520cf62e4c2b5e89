// SPDX-License-Identifier: MIT
// The data classes that the suites, the benches and the fuzz targets code: what
// users pass (images, frames, noise), the shapes that bound the encoder from
// either side, and for the suites the shapes on the format's edges. One
// generator, seeded, that gives the same bytes on every run and every platform.
#ifndef SUNVALE_DATA_CLASSES_HPP
#define SUNVALE_DATA_CLASSES_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace data_classes
{

//   random 0-255  every byte value equally likely
//   bare 0-63     bytes 0..63 with no two neighbours equal: every byte stands alone
//   image-like    runs of 1..15 equal bytes, each run a random value
//   photo-like    a random walk in small steps (fill's comment)
//   long runs     one value, 0x55, throughout: every column is runs of 63
//   worst case    bytes 0x40..0xFF with no two neighbours equal: the code is 2*M
// and for the suites:
//   low 0-63      bytes 0..63, each drawn alone: now and then two neighbours equal
//   runs 1-80     runs of 1..80 equal bytes, each run a random value: runs that
//                 fill a unit of 63 and go on
//   edge runs     runs of lengths around the vector steps and the longest unit,
//                 each of a value on the format's edges half the time
//   edge value    one of the format's edge values throughout
enum class DataClass {
    Random,
    Bare,
    Image,
    Photo,
    LongRuns,
    Worst,
    Low,
    Runs,
    EdgeRuns,
    EdgeValue
};

// The classes the benches time and their tables name (bench/README.md), in their
// order.
constexpr DataClass benchClasses[] = {DataClass::Random, DataClass::Bare,     DataClass::Image,
                                      DataClass::Photo,  DataClass::LongRuns, DataClass::Worst};
// Every class.
constexpr DataClass allClasses[] = {DataClass::Random,   DataClass::Bare,     DataClass::Image,
                                    DataClass::Photo,    DataClass::LongRuns, DataClass::Worst,
                                    DataClass::Low,      DataClass::Runs,     DataClass::EdgeRuns,
                                    DataClass::EdgeValue};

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
    case DataClass::Low:
        return "low 0-63";
    case DataClass::Runs:
        return "runs 1-80";
    case DataClass::EdgeRuns:
        return "edge runs";
    case DataClass::EdgeValue:
        return "edge value";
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

// Values that sit on the format's edges: zero, the last bare byte, the first
// counted one, the count flag itself and the top byte.
constexpr uint8_t edgeValues[] = {0x00, 0x3F, 0x40, 0xBF, 0xC0, 0xC1, 0xFF, 0x01};

// `bytes` bytes of class `c` from `rng`, which goes on from where it was: one
// stretch of the class, so a walk or a run goes on across what a caller cuts
// into columns.
//
// The photo-like walk: steps of -2..2, turned back at 0 and 255, the way a
// photograph's pixels run down a column: neighbours are close but equal only one
// time in five, so most units are lone bytes (mostly above 0x3F) and runs of 2 or
// 3 are common.
inline void fill(DataClass c, unsigned char *d, size_t bytes, Rng &rng)
{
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
    case DataClass::Runs: {
        const uint64_t longest = c == DataClass::Image ? 15 : 80;
        while (i < bytes) {
            const uint64_t r = rng.next();
            size_t n = 1 + static_cast<size_t>(r % longest);
            const unsigned char v = static_cast<unsigned char>(r >> 32);
            for (; n != 0 && i < bytes; n--)
                d[i++] = v;
        }
        break;
    }
    case DataClass::Photo: {
        int v = static_cast<int>(rng.byte());
        while (i < bytes) {
            uint64_t r = rng.next();
            for (int k = 0; k < 27 && i < bytes; k++, r /= 5) { // 5^27 < 2^64: 27 steps a draw
                v += static_cast<int>(r % 5) - 2;
                v = v < 0 ? -v : v > 255 ? 510 - v : v;
                d[i++] = static_cast<unsigned char>(v);
            }
        }
        break;
    }
    case DataClass::LongRuns:
        for (; i < bytes; i++)
            d[i] = 0x55;
        break;
    case DataClass::Low:
        for (; i < bytes; i++)
            d[i] = static_cast<unsigned char>(rng.next() >> 58);
        break;
    case DataClass::EdgeRuns: {
        // Around the 16- and 32-byte steps, a unit's 63 and two units' 126.
        static const size_t lengths[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 62, 63, 64, 65, 127};
        while (i < bytes) {
            const uint64_t r = rng.next();
            size_t n = lengths[r % (sizeof lengths / sizeof lengths[0])];
            const unsigned char v =
                (r >> 8) % 2 != 0 ? edgeValues[(r >> 16) % 8] : static_cast<unsigned char>(r >> 32);
            for (; n != 0 && i < bytes; n--)
                d[i++] = v;
        }
        break;
    }
    case DataClass::EdgeValue: {
        const unsigned char v = edgeValues[rng.next() % 8];
        for (; i < bytes; i++)
            d[i] = v;
        break;
    }
    }
}

// One column of `rows` bytes of class `c`, for the suites.
inline std::vector<uint8_t> column(DataClass c, size_t rows, Rng &rng)
{
    std::vector<uint8_t> col(rows);
    fill(c, col.data(), rows, rng);
    return col;
}

// `n` bytes of runs, random bytes, low bytes and lone high bytes in turn, a
// stretch of `stretch` of each, for an image whose runs cross its rows' and
// pages' ends.
inline std::vector<uint8_t> mixedBytes(size_t n, size_t stretch, unsigned seed)
{
    Rng rng{seed};
    std::vector<uint8_t> bytes;
    const DataClass kinds[] = {DataClass::Runs, DataClass::Random, DataClass::Low,
                               DataClass::Worst};
    for (size_t k = 0; bytes.size() < n; k++) {
        const std::vector<uint8_t> part = column(kinds[k % 4], stretch, rng);
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    bytes.resize(n);
    return bytes;
}

// `bytes` bytes of one class from `seed`, as one column-major array (its columns
// are slices of it: a photo-like array is one walk, each column a walk of its own
// length).
inline std::vector<unsigned char> makeData(DataClass c, size_t bytes, uint64_t seed = 1)
{
    std::vector<unsigned char> d(bytes);
    Rng rng{seed};
    fill(c, d.data(), bytes, rng);
    return d;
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

} // namespace data_classes

#endif
