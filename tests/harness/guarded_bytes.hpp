// SPDX-License-Identifier: MIT
// Bytes placed so that the next byte after them is on a page that cannot be
// touched: a read or a write one byte past them stops the program with a fault.
// Elsewhere than on Unix, a plain block one byte longer (no fault, only the
// caller's own checks).
#ifndef SUNVALE_GUARDED_BYTES_HPP
#define SUNVALE_GUARDED_BYTES_HPP

#include <cstddef>
#include <stdexcept>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

class GuardedBytes
{
  public:
    explicit GuardedBytes(size_t bytes)
    {
#if defined(__unix__)
        page_ = size_t(sysconf(_SC_PAGESIZE));
        span_ = (bytes + page_ - 1) / page_ * page_ + page_;
        void *p = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char *>(p);
        if (mprotect(base_ + span_ - page_, page_, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
        data_ = base_ + span_ - page_ - bytes;
#else
        store_.resize(bytes + 1);
        data_ = store_.data();
#endif
    }
    ~GuardedBytes()
    {
#if defined(__unix__)
        munmap(base_, span_);
#endif
    }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;
    unsigned char *data()
    {
        return data_;
    }

  private:
    unsigned char *data_ = nullptr;
#if defined(__unix__)
    unsigned char *base_ = nullptr;
    size_t page_ = 0, span_ = 0;
#else
    std::vector<unsigned char> store_;
#endif
};

#endif
