// SPDX-License-Identifier: MIT
// The module's column encoder against the plain reference encoder, byte for byte,
// on every column length from 0 to 300 and on runs placed across the 8-, 16- and
// 32-byte steps of the paths: every path of the build that this CPU runs. And the
// choice of path, held to the CPU's own answer.
//
// Each column sits at the very end of a readable page and the code buffer, of
// exactly 2*M bytes, at the very end of a writable one: a read past the column or
// a write past the buffer stops the test with a fault.
#include "sunvale.cpp"

#include "data_classes.hpp"
#include "encoder_paths.hpp"
#include "guarded_bytes.hpp"
#include "reference_codec.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

std::string hex(const std::vector<uint8_t> &v)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : v) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Codes `col` with every encoder from guarded memory and holds each to the reference.
void expectSameAsReference(const std::vector<uint8_t> &col, const std::string &what)
{
    const std::vector<uint8_t> want = ref::encode(col);
    GuardedBytes in(col.size()), out(2 * col.size());
    if (!col.empty())
        std::memcpy(in.data(), col.data(), col.size());
    for (const auto &p : encoder_paths::runnable()) {
        const size_t len = encodeColumn(p.id, in.data(), col.size(), out.data());
        ASSERT_LE(len, 2 * col.size()) << p.name << " " << what;
        const std::vector<uint8_t> got(out.data(), out.data() + len);
        ASSERT_EQ(got, want) << p.name << " " << what << "\n  column " << hex(col);
    }
}

// Columns of every data class (data_classes.hpp), four of each length.
TEST(EncoderDifferential, EveryLengthUpTo300)
{
    for (size_t rows = 0; rows <= 300; rows++) {
        for (data_classes::DataClass cls : data_classes::allClasses) {
            data_classes::Rng rng{rows * 7919 + uint64_t(cls)};
            for (int trial = 0; trial < 4; trial++) {
                const std::vector<uint8_t> col = data_classes::column(cls, rows, rng);
                expectSameAsReference(col, std::string(data_classes::className(cls)) + ", rows " +
                                               std::to_string(rows));
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// One run of every length from 1 to 130 at every offset from 0 to 40, among lone
// bytes, so that it starts, ends and reaches 63 on either side of each 16-byte
// step; the column ends at several distances after it.
TEST(EncoderDifferential, RunsAcrossVectorSteps)
{
    for (uint8_t runValue : {uint8_t(0x07), uint8_t(0x90)}) {
        for (size_t offset = 0; offset <= 40; offset++) {
            for (size_t run = 1; run <= 130; run++) {
                for (size_t after :
                     {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(40)}) {
                    std::vector<uint8_t> col;
                    for (size_t k = 0; k < offset; k++)
                        col.push_back(uint8_t(k % 2 ? 0x30 + k % 7 : 0xE0 + k % 5));
                    col.insert(col.end(), run, runValue);
                    for (size_t k = 0; k < after; k++)
                        col.push_back(uint8_t(k % 2 ? 0x11 : 0xF3));
                    expectSameAsReference(col, "offset " + std::to_string(offset) + " run " +
                                                   std::to_string(run) + " after " +
                                                   std::to_string(after));
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// A long run broken by one other byte at each distance from its start, then going
// on: the break must cut the run wherever it falls among the 63 bytes that a run's
// first unit may take, and the run start at each position within a word.
TEST(EncoderDifferential, RunBrokenByOneByte)
{
    for (uint8_t value : {uint8_t(0x07), uint8_t(0xD3)}) {
        for (size_t offset = 0; offset <= 8; offset++) {
            for (size_t at = 1; at <= 70; at++) {
                std::vector<uint8_t> col;
                for (size_t k = 0; k < offset; k++)
                    col.push_back(uint8_t(0xE0 + k));
                col.insert(col.end(), at, value);
                col.push_back(uint8_t(value + 1));
                col.insert(col.end(), 70, value);
                expectSameAsReference(col, "offset " + std::to_string(offset) + " break at " +
                                               std::to_string(at));
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Lone bytes in every mix of bare and counted over 8 neighbours: each of the 256
// masks of which bytes are above 0x3F, one word after the other, no two
// neighbours equal, the column starting 0 to 8 bytes before the first so that
// each mix also falls across two words.
TEST(EncoderDifferential, EveryMixOfLoneBytes)
{
    for (size_t lead = 0; lead <= 8; lead++) {
        std::vector<uint8_t> col;
        for (size_t k = 0; k < lead; k++)
            col.push_back(uint8_t(0x20 + k));
        for (unsigned mask = 0; mask < 256; mask++)
            for (unsigned j = 0; j < 8; j++)
                col.push_back(uint8_t((mask >> j & 1 ? 0xB0 : 0x10) + j + (mask & 3) * 8));
        expectSameAsReference(col, "lead " + std::to_string(lead));
        if (HasFatalFailure())
            return;
    }
}

// Every pattern of equal neighbours over 8 bytes, one after the other (so each
// pattern also meets the runs carried in from the one before), the column
// starting 0 to 8 bytes before the first so that each also falls across two
// words; the values bare or counted by a second pattern.
TEST(EncoderDifferential, EveryPatternOfEqualNeighbours)
{
    for (size_t lead = 0; lead <= 8; lead++) {
        std::vector<uint8_t> col(lead, 0x20);
        uint8_t v = 0x21;
        for (unsigned mask = 0; mask < 256; mask++) {
            for (unsigned j = 0; j < 8; j++) {
                if (!(mask >> j & 1)) {
                    const unsigned next = (v & 0x3F) + 1;
                    v = uint8_t((((mask * 7) >> j & 1) ? 0xC0 : 0x00) | (next & 0x3F));
                }
                col.push_back(v);
            }
        }
        expectSameAsReference(col, "lead " + std::to_string(lead));
        if (HasFatalFailure())
            return;
    }
}

// A unit of 1 to 7 bytes carried into a word of every pattern of equal
// neighbours, on the words' own boundaries: the word before the carrying one has
// one equal pair (so the word steps take the way for many ends there), the
// carrying one ends its lone bytes with the run (3 ends or more up to 5 bytes,
// fewer from 6), and lone bytes follow, so that the step goes on past the
// pattern. Each value bare, counted, or the two by a
// second pattern; the run's value is the pattern's first.
TEST(EncoderDifferential, EveryCarriedUnitIntoEveryPattern)
{
    const char *const kinds[] = {"bare", "counted", "mixed"};
    for (int kind = 0; kind < 3; kind++) {
        // Value k of the column: none equals its neighbours unless made to.
        const auto value = [kind](unsigned k) {
            const bool counted = kind == 1 || (kind == 2 && (k * 5 >> 1 & 1));
            return uint8_t((counted ? 0xC0 : 0x00) | (k % 61 + 1));
        };
        for (size_t carried = 1; carried <= 7; carried++) {
            for (unsigned mask = 0; mask < 256; mask++) {
                unsigned k = 0;
                std::vector<uint8_t> col;
                for (unsigned j = 0; j < 8; j++) // one equal pair
                    col.push_back(value(j == 3 ? k : ++k));
                for (size_t j = 0; j < 8 - carried; j++)
                    col.push_back(value(++k));
                col.insert(col.end(), carried, value(++k));
                for (unsigned j = 0; j < 8; j++) {
                    col.push_back(value(k));
                    if (!(mask >> j & 1))
                        ++k;
                }
                for (unsigned j = 0; j < 24; j++)
                    col.push_back(value(j == 0 ? k : ++k));
                expectSameAsReference(col, std::string(kinds[kind]) + ", carried " +
                                               std::to_string(carried) + ", pattern " +
                                               std::to_string(mask));
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Lone byte k of a stretch of one kind: all bare, all counted, or the two in
// turn; none equals its neighbours, 0x07 or a ChunkEdges run's value.
enum class Lone { Bare, Counted, Mixed };

uint8_t loneByte(Lone kind, size_t k)
{
    const uint8_t bare = uint8_t(0x20 + k % 9), counted = uint8_t(0xD0 + k % 11);
    return kind == Lone::Bare ? bare : kind == Lone::Counted ? counted : k % 2 ? bare : counted;
}

// The edges of the vector kernel's chunks (16 and 32 bytes, looked at one chunk
// ahead) in columns of lone bytes, each case at every position from 0 to 100: one
// pair of equal neighbours (the chunk is lone bytes but for it), a run carried
// from one chunk into the next or filling one, and runs of 63 and more that end
// on either side of a chunk's end. The lone bytes are bare and counted in turn,
// or all bare, or all counted (chunks the kernel codes two at a time). The
// columns end 0 to 40 bytes after the run, down to the buffer's last byte.
TEST(EncoderDifferential, ChunkEdges)
{
    const struct {
        const char *name;
        size_t run;
        uint8_t value;
    } cases[] = {
        {"one bare pair", 2, 0x05},     {"one counted pair", 2, 0xC1}, {"carried 31", 31, 0x3F},
        {"carried 33", 33, 0x40},       {"run 63", 63, 0x00},          {"run 64", 64, 0xFF},
        {"run 126 and one", 127, 0x80},
    };
    const char *const kinds[] = {"mixed", "bare", "counted"};
    const Lone kindOf[] = {Lone::Mixed, Lone::Bare, Lone::Counted};
    for (int kind = 0; kind < 3; kind++) {
        for (const auto &c : cases) {
            for (size_t at = 0; at <= 100; at++) {
                for (size_t after : {size_t(0), size_t(1), size_t(31), size_t(40)}) {
                    std::vector<uint8_t> col;
                    for (size_t k = 0; k < at; k++)
                        col.push_back(loneByte(kindOf[kind], k));
                    col.insert(col.end(), c.run, c.value);
                    for (size_t k = 0; k < after; k++)
                        col.push_back(loneByte(kindOf[kind], k + 1));
                    expectSameAsReference(col, std::string(kinds[kind]) + ", " + c.name + " at " +
                                                   std::to_string(at) + " then " +
                                                   std::to_string(after));
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// Columns of runs of 63 that end in 0 to 40 more bytes: a bytes of the runs'
// value, then b of another. The kernel codes such a column's end as one unit
// when its last bytes are one run, so a second value anywhere in them must
// break that, wherever it starts, including in the last byte alone.
TEST(EncoderDifferential, LongRunsThenTwoRunsAtTheEnd)
{
    const struct {
        uint8_t run, other;
    } values[] = {{0x07, 0x3F}, {0xC1, 0x00}, {0x40, 0xFF}};
    for (const auto &v : values) {
        for (size_t runs : {size_t(1), size_t(2), size_t(5)}) {
            for (size_t a = 0; a <= 40; a++) {
                for (size_t b = 0; a + b <= 40; b++) {
                    std::vector<uint8_t> col(63 * runs + a, v.run);
                    col.insert(col.end(), b, v.other);
                    expectSameAsReference(col, std::to_string(runs) + " runs of " +
                                                   std::to_string(v.run) + ", then " +
                                                   std::to_string(a) + " and " + std::to_string(b) +
                                                   " of " + std::to_string(v.other));
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// Stretches of lone bytes in blocks of 16 of one kind each (all bare, all counted,
// or the two in turn), every kind after every kind, the column starting 0 to 32
// bytes before the first block: the kernel codes such chunks two at a time, with
// one branch on the kinds of the pair, which then meets every pairing of kinds,
// whole and straddling chunks, and is left at each chunk of a pair by the one
// equal pair that ends the column's lone bytes.
TEST(EncoderDifferential, LoneChunksOfEveryKindAfterEveryKind)
{
    for (size_t lead = 0; lead <= 32; lead++) {
        for (size_t tail : {size_t(0), size_t(17), size_t(40)}) {
            std::vector<uint8_t> col;
            for (size_t k = 0; k < lead; k++)
                col.push_back(loneByte(Lone::Mixed, k));
            for (Lone first : {Lone::Bare, Lone::Counted, Lone::Mixed})
                for (Lone second : {Lone::Bare, Lone::Counted, Lone::Mixed})
                    for (Lone kind : {first, second})
                        for (size_t k = 0; k < 16; k++)
                            col.push_back(loneByte(kind, col.size()));
            // Then an equal pair, and lone bytes again to the column's end.
            if (tail != 0) {
                col.push_back(0x07);
                col.push_back(0x07);
                for (size_t k = 0; k < tail; k++)
                    col.push_back(loneByte(Lone::Mixed, col.size()));
            }
            expectSameAsReference(col,
                                  "lead " + std::to_string(lead) + " tail " + std::to_string(tail));
            if (HasFatalFailure())
                return;
        }
    }
}

// Chunks of units one to five in a row (equal pairs alone, pairs among lone
// bytes, runs over every chunk's end, or the three in turn), then what ends such
// a stretch: a chunk of lone bytes, lone bytes that a run ends into, a run of 16,
// one that fills a chunk, or the column's end; then units again. The column
// starts 0 to 16 bytes before them, so that each meets both chunks of a pass of
// the loop that codes units.
TEST(EncoderDifferential, StretchesOfUnitsAndWhatEndsThem)
{
    // Byte k of a chunk of units of kind `kind`: none of 0x3D-0x3F, 0x7F, 0xF0-0xF4.
    const auto unit = [](int kind, size_t k) -> uint8_t {
        const size_t j = k % 16;
        if (kind == 3)
            kind = int(k / 16 % 3);
        if (kind == 0)
            return uint8_t(j / 2 % 2 ? 0x50 + k / 2 % 40 : 0x08 + k / 2 % 40);
        if (kind == 1)
            return j % 3 == 2 ? uint8_t(0x30 + k % 13) : uint8_t(0x90 + k / 3 % 50);
        return j >= 11 || j < 3 ? uint8_t(0xC1) : uint8_t(0x20 + k % 7);
    };
    const char *const enders[] = {"lone", "lone after a run", "run 16", "run 40", "run 64", "end"};
    for (size_t lead = 0; lead <= 16; lead++) {
        for (size_t count = 1; count <= 5; count++) {
            for (int kind = 0; kind < 4; kind++) {
                for (int ender = 0; ender < 6; ender++) {
                    std::vector<uint8_t> col;
                    for (size_t k = 0; k < lead; k++)
                        col.push_back(uint8_t(0xF0 + k % 2));
                    for (size_t k = 0; k < 16 * count; k++)
                        col.push_back(unit(kind, k));
                    if (ender == 1)
                        col.push_back(col.back());
                    if (ender <= 1)
                        while (col.size() < lead + 16 * count + 16)
                            col.push_back(uint8_t(col.size() % 2 ? 0x3D + col.size() % 3
                                                                 : 0xF0 + col.size() % 5));
                    else if (ender <= 4)
                        col.insert(col.end(), ender == 2 ? 16 : ender == 3 ? 40 : 64, 0x7F);
                    if (ender != 5)
                        for (size_t k = 0; k < 40; k++)
                            col.push_back(unit(kind, k));
                    expectSameAsReference(col, std::string(enders[ender]) + " after " +
                                                   std::to_string(count) + " of kind " +
                                                   std::to_string(kind) + ", lead " +
                                                   std::to_string(lead));
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// Columns of 16 to 80 rows whose code fills the 2*M buffer to its end or nearly:
// lone bytes above 0x3F, two bytes of code each, then in the last 1 to 24 bytes
// one of three kinds, where the word steps stop and the byte loop takes the rest:
// an equal pair, units ending close together (pairs and lone bytes in turn), or
// one run to the column's end. A step taken with a byte too few left reads past
// the column or stores past the buffer.
TEST(EncoderDifferential, CodeFillingTheBufferToTheEnd)
{
    // Byte k of the lone bytes: above 0x3F, none equal to its neighbours.
    const auto lone = [](size_t k) { return uint8_t(0x40 + k * 37 % 190); };
    const char *const kinds[] = {"an equal pair", "units ending", "a run"};
    for (size_t rows = 16; rows <= 80; rows++) {
        for (size_t last = 1; last <= 24 && last < rows; last++) {
            for (int kind = 0; kind < 3; kind++) {
                std::vector<uint8_t> col;
                for (size_t k = 0; k < rows - last; k++)
                    col.push_back(lone(k));
                for (size_t j = 0; j < last; j++) {
                    if (kind == 0) // the first of the last bytes repeats the one before
                        col.push_back(j == 0 ? col.back() : lone(rows + j));
                    else if (kind == 1) // a lone byte, then a pair, and again
                        col.push_back(lone(rows + j / 3 * 2 + (j % 3 != 0)));
                    else
                        col.push_back(lone(rows));
                }
                expectSameAsReference(col, std::string(kinds[kind]) + " in the last " +
                                               std::to_string(last) + " of " +
                                               std::to_string(rows) + " rows");
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// The choice against the CPU's own answer, asked apart from the module
// (cpu_paths.hpp): arrays below the size at which the call asks take the baseline
// (x86-64: sse2), larger ones the widest path here.
TEST(ChoiceOfPath, MatchesTheCpu)
{
#if defined(SV_X86) && defined(__SSE2__)
    const EncoderPath small = SV_PATH_SSE2;
#else
    const EncoderPath small = SV_PATH_PORTABLE; // 32-bit x86 below SSE2 and ARM: nothing is asked
#endif
    const EncoderPath widest = encoder_paths::widest();
    std::printf("calls on large arrays take the %s path on this CPU\n",
                encoder_paths::name(widest));
    EXPECT_STREQ(encoder_paths::name(findWidestPath()), encoder_paths::name(widest));
    const size_t ask = SUNVALE_ASK_CPU_MIN_BYTES;
    // Half the bits of a size: its square is one past the largest size.
    const size_t half = size_t(1) << (sizeof(size_t) * CHAR_BIT / 2);
    const struct {
        size_t rows, cols;
        EncoderPath want;
    } cases[] = {
        {1, 1, small},
        {ask - 1, 1, small},
        {1, ask - 1, small},
        {0, ask, small},
        {ask, 1, widest},
        {1, ask, widest},
        {4096, ask / 4096 + 1, widest},
        {SIZE_MAX / 2, 3, widest},
        {half, half, widest}, // the product wraps to 0
    };
    for (const auto &c : cases)
        EXPECT_STREQ(encoder_paths::name(choosePath(c.rows, c.cols)), encoder_paths::name(c.want))
            << c.rows << " by " << c.cols;
}

} // namespace
