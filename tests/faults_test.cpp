// SPDX-License-Identifier: MIT
// Every failure point of a call, made to fail in turn: each allocation, each column's
// write and the close, on calls of 0, 1, 3 and 8 columns whose codes are smaller and
// larger than the stream's buffer. Real faults where the system gives them (on
// Linux a file size limit and a full device), the test's own fwrite and fclose
// otherwise, on every system.
//
// Whatever fails, the call must raise the failing call's own text, leave the file
// as the caller's bytes followed by a prefix of the full code, close the file and
// give back every block it took; and a long row of raised errors must leave the
// process as it found it.
#include "data_classes.hpp"
#include "reference_codec.hpp"
#include "stdio_faults.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>

#include <csignal>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using faults::Event;
using svh::Array;
using svh::CallOptions;
using svh::CallResult;
using testing_support::bytesOf;
using testing_support::keptInvariants;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

const char oom[] = "Out of memory";

struct MatrixShape {
    const char *name;
    size_t cols;
    bool large; // every column's code larger than the stream's buffer
};

// Shown by the test runner in place of a byte dump.
void PrintTo(const MatrixShape &s, std::ostream *os)
{
    *os << s.name;
}

// The last two are faults of the system itself, which only Linux gives here.
enum class Point {
    Allocation,
    Write,
    Close,
#if !defined(_WIN32)
    FileSizeLimit,
    FullDevice
#endif
};

const char *pointName(Point p)
{
    switch (p) {
    case Point::Allocation:
        return "allocation";
    case Point::Write:
        return "write";
    case Point::Close:
        return "close";
#if !defined(_WIN32)
    case Point::FileSizeLimit:
        return "fileSizeLimit";
    case Point::FullDevice:
        return "fullDevice";
#endif
    }
    return "?";
}

void PrintTo(Point p, std::ostream *os)
{
    *os << pointName(p);
}

using MatrixCase = std::tuple<MatrixShape, Point>;

// What one call did.
struct Outcome {
    CallResult r;
    std::vector<Event> events;
    bool exists = false;
    std::vector<uint8_t> file;
};

#if !defined(_WIN32)
// Sets a soft file size limit for as long as it lives, with the signal that the
// limit sends ignored so that the write fails with EFBIG instead.
class FileSizeLimit
{
  public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit lim = old_;
        lim.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return ok_; }

  private:
    struct rlimit old_ {
    };
    void (*oldHandler_)(int) = SIG_DFL;
    bool ok_ = false;
};
#endif

class FaultMatrix : public ::testing::TestWithParam<MatrixCase>
{
  protected:
    void SetUp() override
    {
        const MatrixShape &shape = std::get<0>(GetParam());
        path_ = dir_.file("out.bin");
        // Large: three quarters of each column are lone high bytes, which code to
        // two bytes each, so its code outgrows the buffer by an eighth at least.
        rows_ = shape.large ? testing_support::streamBufferMin / 4 * 3 + 97 : 24;
        buffer_ = testing_support::streamBufferFor(rows_, shape.cols);
        data_classes::Rng rng{shape.cols * 131 + (shape.large ? 7 : 0)};
        using data_classes::DataClass;
        const DataClass kinds[] = {DataClass::Random, DataClass::Worst, DataClass::Runs,
                                   DataClass::Low};
        for (size_t c = 0; c < shape.cols; c++) {
            std::vector<uint8_t> col = data_classes::column(kinds[c % 4], rows_, rng);
            if (shape.large && kinds[c % 4] != DataClass::Worst) {
                // Runs and low bytes code short; a stretch of lone high bytes makes
                // sure this column's code still outgrows the buffer.
                std::vector<uint8_t> high = data_classes::column(DataClass::Worst, rows_, rng);
                std::copy(high.begin(), high.begin() + static_cast<long>(rows_ * 3 / 4),
                          col.begin());
            }
            data_.insert(data_.end(), col.begin(), col.end());
            codes_.push_back(ref::encode(col));
            offsets_.push_back(stream_.size());
            stream_.insert(stream_.end(), codes_.back().begin(), codes_.back().end());
        }
        offsets_.push_back(stream_.size());
        for (const auto &code : codes_) {
            if (shape.large)
                ASSERT_GT(code.size(), buffer_);
            else
                ASSERT_LT(stream_.size(), buffer_);
            (void)code;
        }
        name_ = svh::makeChar(path_);
        array_ = svh::makeUint8({rows_, shape.cols}, data_);
    }

    size_t cols() const { return codes_.size(); }

    // One call, on a file that holds the caller's bytes, or on another file, held to
    // the invariants every call keeps. `arm` sets the stream faults once the
    // caller's file is written; a `sizeLimit` (Linux) limits the file's size.
    Outcome run(
        const std::function<void()> &arm = [] {}, const CallOptions &options = {},
        const mxArray *name = nullptr, size_t sizeLimit = 0)
    {
        writeFile(path_, header_);
        arm();
        const int before = invariants::openDescriptors();
        Outcome o;
        {
#if defined(_WIN32)
            EXPECT_EQ(sizeLimit, 0u) << "no file size limit here";
#else
            FileSizeLimit limit(sizeLimit != 0 ? static_cast<rlim_t>(sizeLimit) : RLIM_INFINITY);
            EXPECT_TRUE(limit.ok());
#endif
            faults::watch();
            o.r = svh::call(testing_support::moduleEntry(), 0,
                            {name != nullptr ? name : name_.get(), array_.get()}, options);
            o.events = faults::events();
            faults::disarm();
        }
        EXPECT_TRUE(keptInvariants(before, o.r));
        o.exists = fs::exists(path_);
        if (o.exists)
            o.file = readFile(path_);
        return o;
    }

    // What the stream calls show, whichever point failed: the call stops at the
    // first call that fails and raises that call's text; the file is closed exactly
    // once; and no column is written after a failed one.
    void expectStoppedAtFirstFailure(const Outcome &o)
    {
        ASSERT_FALSE(o.events.empty());
        EXPECT_EQ(o.events.back().kind, Event::Close);
        size_t closes = 0, writes = 0;
        for (const Event &e : o.events) {
            closes += e.kind == Event::Close;
            writes += e.kind == Event::Write;
        }
        EXPECT_EQ(closes, 1u) << "the file must be closed exactly once";
        auto first = std::find_if(o.events.begin(), o.events.end(),
                                  [](const Event &e) { return e.failed(); });
        if (first == o.events.end()) {
            EXPECT_FALSE(o.r.raised) << o.r.text;
            EXPECT_EQ(writes, cols());
            return;
        }
        ASSERT_TRUE(o.r.raised) << "a failed stream call went unreported";
        EXPECT_EQ(o.r.text, std::strerror(first->err));
        if (first->kind == Event::Write)
            EXPECT_EQ(first + 1, o.events.end() - 1) << "only the close may follow a failed write";
        else
            EXPECT_EQ(writes, cols()) << "a close failure comes after every column";
    }

    // The file is the caller's bytes, then the whole codes of the first `whole`
    // columns, then at most `extra` bytes more, all of it a prefix of the full code.
    void expectPrefix(const Outcome &o, size_t whole, size_t extra)
    {
        ASSERT_TRUE(o.exists);
        ASSERT_GE(o.file.size(), header_.size());
        EXPECT_TRUE(std::equal(header_.begin(), header_.end(), o.file.begin()))
            << "the caller's bytes were changed";
        const size_t tail = o.file.size() - header_.size();
        EXPECT_GE(tail, offsets_[whole]);
        EXPECT_LE(tail, offsets_[whole] + extra);
        ASSERT_LE(tail, stream_.size());
        EXPECT_TRUE(std::equal(o.file.begin() + static_cast<long>(header_.size()), o.file.end(),
                               stream_.begin()))
            << "the file is not a prefix of the code";
    }

    ScratchDir dir_;
    std::string path_;
    size_t buffer_ = 0, rows_ = 0;
    const std::vector<uint8_t> header_ = bytesOf("CALLER'S OWN HEADER\n");
    std::vector<uint8_t> data_, stream_;
    std::vector<std::vector<uint8_t>> codes_;
    std::vector<size_t> offsets_; // where each column's code starts in stream_; then its end
    Array name_, array_;
};

TEST_P(FaultMatrix, FailsCleanlyAtEveryPoint)
{
    switch (std::get<1>(GetParam())) {
    case Point::Allocation: {
        const Outcome good = run();
        ASSERT_FALSE(good.r.raised) << good.r.text;
        const std::vector<size_t> sizes = good.r.allocations;
        ASSERT_FALSE(sizes.empty());
        for (size_t k = 1; k <= sizes.size() + 1; k++) {
            SCOPED_TRACE("allocation " + std::to_string(k));
            CallOptions fail;
            fail.failAllocation = k;
            const Outcome o = run([] {}, fail);
            if (k > sizes.size()) {
                // Past the last allocation nothing fails: the switch itself is sound.
                EXPECT_FALSE(o.r.raised) << o.r.text;
                expectPrefix(o, cols(), 0);
                continue;
            }
            EXPECT_TRUE(o.r.raised);
            EXPECT_EQ(o.r.text, oom);
            EXPECT_EQ(o.r.allocations, std::vector<size_t>(sizes.begin(), sizes.begin() + k));
            // The host releases what was held when its allocator raised: the blocks
            // taken before this one.
            std::vector<size_t> held(sizes.begin(), sizes.begin() + k - 1);
            std::vector<size_t> left = o.r.leftover;
            std::sort(held.begin(), held.end());
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, held);
            EXPECT_TRUE(o.events.empty()) << "the file was written before every block was taken";
            expectPrefix(o, 0, 0);
        }
        break;
    }
    case Point::Write:
        if (cols() == 0) {
            // Nothing to write: a write armed to fail is never reached.
            const Outcome o = run([] { faults::failWrite(1, EIO); });
            EXPECT_FALSE(o.r.raised) << o.r.text;
            EXPECT_EQ(faults::writeCalls(), 0u);
            expectPrefix(o, 0, 0);
        }
        // With `alsoClose` the close after the failed write fails too, with another
        // number: the text raised must still be the write's.
        for (bool alsoClose : {false, true}) {
            for (int err : {ENOSPC, EFBIG, EIO}) {
                const int closeErr = err == EIO ? ENOSPC : EIO;
                for (size_t k = 1; k <= cols(); k++) {
                    const std::vector<uint8_t> &code = codes_[k - 1];
                    for (size_t partial : {size_t{0}, code.size() / 2}) {
                        SCOPED_TRACE(std::string(std::strerror(err)) + " at column " +
                                     std::to_string(k) + " after " + std::to_string(partial) +
                                     " byte(s)" + (alsoClose ? ", then a failed close" : ""));
                        const Outcome o = run([&] {
                            faults::failWrite(k, err, partial);
                            if (alsoClose)
                                faults::failClose(closeErr);
                        });
                        expectStoppedAtFirstFailure(o);
                        EXPECT_EQ(o.r.text, std::strerror(err));
                        EXPECT_EQ(faults::writeCalls(), k);
                        // The earlier columns whole, then exactly what the failed write wrote.
                        expectPrefix(o, k - 1, partial);
                        EXPECT_EQ(o.file.size(), header_.size() + offsets_[k - 1] + partial);
                    }
                }
            }
        }
        break;
    case Point::Close:
        for (int err : {ENOSPC, EIO}) {
            SCOPED_TRACE(std::strerror(err));
            const Outcome o = run([&] { faults::failClose(err); });
            expectStoppedAtFirstFailure(o);
            EXPECT_EQ(o.r.text, std::strerror(err));
            expectPrefix(o, cols(), 0);
            EXPECT_EQ(o.file.size(), header_.size() + stream_.size());
        }
        break;
#if !defined(_WIN32)
    case Point::FileSizeLimit:
        // The limit falls at the start of each column's code and inside it: the
        // system writes up to the limit and refuses the rest with EFBIG, at the
        // write that reaches it or, for bytes still buffered, at the close.
        for (size_t k = 1; k <= cols(); k++) {
            for (size_t into : {size_t{0}, codes_[k - 1].size() / 2}) {
                SCOPED_TRACE("limit " + std::to_string(into) + " byte(s) into column " +
                             std::to_string(k));
                const size_t limit = header_.size() + offsets_[k - 1] + into;
                const Outcome o = run([] {}, {}, nullptr, limit);
                expectStoppedAtFirstFailure(o);
                EXPECT_EQ(o.r.text, std::strerror(EFBIG));
                expectPrefix(o, k - 1, into);
                EXPECT_EQ(o.file.size(), limit);
            }
        }
        break;
    case Point::FullDevice: {
        // Small codes wait in the buffer and fail at the close; large ones at the
        // first write, which must then be the last.
        Array full = svh::makeChar("/dev/full");
        const Outcome o = run([] {}, {}, full.get());
        expectStoppedAtFirstFailure(o);
        EXPECT_EQ(o.r.text, std::strerror(ENOSPC));
        const bool large = std::get<0>(GetParam()).large;
        EXPECT_EQ(o.events.size(), large ? 2u : cols() + 1);
        expectPrefix(o, 0, 0); // the caller's file is not touched
        break;
    }
#endif
    }
}

const MatrixShape shapes[] = {{"oneSmall", 1, false},   {"threeSmall", 3, false},
                              {"eightSmall", 8, false}, {"oneLarge", 1, true},
                              {"threeLarge", 3, true},  {"eightLarge", 8, true}};

std::string caseName(const ::testing::TestParamInfo<MatrixCase> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + pointName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Gateway, FaultMatrix,
                         ::testing::Combine(::testing::ValuesIn(shapes),
                                            ::testing::Values(Point::Allocation, Point::Write,
#if !defined(_WIN32)
                                                              Point::FileSizeLimit,
                                                              Point::FullDevice,
#endif
                                                              Point::Close)),
                         caseName);

// No columns: the name's block alone, no write, and still a close that can fail.
INSTANTIATE_TEST_SUITE_P(Empty, FaultMatrix,
                         ::testing::Combine(::testing::Values(MatrixShape{"noColumns", 0, false}),
                                            ::testing::Values(Point::Allocation, Point::Write,
                                                              Point::Close)),
                         caseName);

// ---- raised errors in a row -------------------------------------------------

bool sameHeld(const svh::HostMemory &a, const svh::HostMemory &b)
{
    return a.arrays == b.arrays && a.arrayBytes == b.arrayBytes && a.blocks == b.blocks &&
           a.blockBytes == b.blockBytes;
}

TEST(RaisedErrors, AThousandInARowLeaveNothingBehindAndTheNextCallWorks)
{
    // Every error leaves the module by a long jump, from each depth it raises at:
    // an argument check, the allocator, the open, a write, the close.
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    const std::string missingPath = dir.file("none/out.bin");
    Array name = svh::makeChar(path);
    Array missing = svh::makeChar(missingPath);
    const std::vector<uint8_t> bytes = {0x05, 0x05, 0x41, 0x07, 0x08, 0x08};
    Array data = svh::makeUint8({3, 2}, bytes);
    Array notUint8 = svh::makeArray(svh::ClassId::Double, {1, 1});
    CallOptions failSecond;
    failSecond.failAllocation = 2;
    const svh::MexFunction entry = testing_support::moduleEntry();
    const std::string openText = std::strerror(testing_support::openErrno(missingPath, ENOENT));

    const int fds = invariants::openDescriptors();
    const svh::HostMemory held = svh::hostMemory();
    for (int i = 0; i < 1000; i++) {
        const int before = invariants::openDescriptors();
        CallResult r;
        std::string text;
        switch (i % 5) {
        case 0:
            r = svh::call(entry, 0, {name.get(), notUint8.get()});
            text = "Class of data array must be uint8";
            break;
        case 1:
            r = svh::call(entry, 0, {name.get(), data.get()}, failSecond);
            text = oom;
            break;
        case 2:
            r = svh::call(entry, 0, {missing.get(), data.get()});
            text = openText;
            break;
        case 3:
            faults::failWrite(2, EIO);
            r = svh::call(entry, 0, {name.get(), data.get()});
            text = std::strerror(EIO);
            break;
        default:
            faults::failClose(ENOSPC);
            r = svh::call(entry, 0, {name.get(), data.get()});
            text = std::strerror(ENOSPC);
            break;
        }
        faults::disarm();
        ASSERT_TRUE(r.raised) << "call " << i + 1;
        ASSERT_EQ(r.text, text) << "call " << i + 1;
        ASSERT_TRUE(keptInvariants(before, r)) << "call " << i + 1;
    }
    EXPECT_EQ(invariants::openDescriptors(), fds);
    EXPECT_TRUE(sameHeld(svh::hostMemory(), held)) << "arrays or blocks left in the host";

    writeFile(path, {});
    const CallResult r = svh::call(entry, 0, {name.get(), data.get()});
    EXPECT_FALSE(r.raised) << r.text;
    EXPECT_EQ(readFile(path), testing_support::referenceStream(bytes, 3));
}

} // namespace
