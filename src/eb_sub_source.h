// SPDX-License-Identifier: MIT
// Byte sources made from others: a range of a source, and sources whose
// bytes are produced in order (inflated, decoded) and so can be read only
// forward. The image header reader reads covers through them, so that a
// book's cover is never loaded to learn its size.
#ifndef QUELVANT_EB_SUB_SOURCE_H
#define QUELVANT_EB_SUB_SOURCE_H

#include "eb_source.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quelvant {

// The bytes [base, base + len) of src, which must outlive it.
class range_source final : public byte_source {
  public:
    range_source(byte_source &src, uint64_t base, uint64_t len) noexcept
        : src_(src), base_(base), len_(len) {}
    uint64_t size() const noexcept override { return len_; }
    bool read(uint64_t off, size_t n, void *dst) noexcept override;
    const char *view(uint64_t off, size_t n) const noexcept override;
    bool cheap_reads() const noexcept override { return src_.cheap_reads(); }

  private:
    byte_source &src_;
    uint64_t base_;
    uint64_t len_;
};

// The bytes [base, base + len) of src, of which the first ones are at hand
// already (read with the member's local header, say): reads inside them cost
// src nothing. prefix lies in `keep` (the block it was read into, now owned
// here) or in memory that src holds.
class prefixed_range_source final : public byte_source {
  public:
    prefixed_range_source(byte_source &src, uint64_t base, uint64_t len,
                          std::unique_ptr<char[]> keep, std::string_view prefix) noexcept
        : range_(src, base, len), keep_(std::move(keep)), prefix_(prefix) {}
    uint64_t size() const noexcept override { return range_.size(); }
    bool read(uint64_t off, size_t n, void *dst) noexcept override;
    const char *view(uint64_t off, size_t n) const noexcept override;
    bool cheap_reads() const noexcept override { return range_.cheap_reads(); }

  private:
    range_source range_;
    std::unique_ptr<char[]> keep_;
    std::string_view prefix_;
};

// Reads src a block at a time (at least `block` bytes, fewer at its end; the
// first one `first` bytes, when that is smaller) and answers from the last
// block read, so that a reader that asks for many small ranges close
// together (an image header's segments) costs src one read in most cases. A
// block that cannot be read is asked for exactly.
class block_source final : public byte_source {
  public:
    block_source(byte_source &src, size_t block, size_t first)
        : src_(src), block_(block), next_(std::min(first, block)) {}
    explicit block_source(byte_source &src, size_t block) : block_source(src, block, block) {}
    uint64_t size() const noexcept override { return src_.size(); }
    bool read(uint64_t off, size_t n, void *dst) noexcept override;
    const char *view(uint64_t off, size_t n) const noexcept override;

  private:
    // Where a block of want bytes is read: the inline room when it fits (a
    // first block from a local file, which then costs no allocation).
    char *room_for(size_t want);

    byte_source &src_;
    size_t block_;
    size_t next_; // the size of the next block read
    byte_store store_;
    const char *data_ = nullptr; // the last block: in inline_ or in store_
    uint64_t start_ = 0;
    size_t len_ = 0;
    char inline_[4096];
};

// A source whose bytes come from produce(), in order. A read may start at or
// after the start of the previous one (what lies between is produced and
// dropped) and spans at most k_max_read bytes; a read further back fails.
// Bytes are produced as far as the reads reach, a little more (k_first_step
// at first, doubling on further reads), never a whole window at once.
class forward_source : public byte_source {
  public:
    static constexpr size_t k_max_read = 64 * 1024;
    static constexpr size_t k_first_step = 4 * 1024;

    // size: the bytes the source claims to hold. May throw bad_alloc.
    explicit forward_source(uint64_t size);
    uint64_t size() const noexcept override { return size_; }
    bool read(uint64_t off, size_t n, void *dst) noexcept override;

  protected:
    // Writes up to cap next bytes to out; their count, 0 at the end or on a
    // failure.
    virtual size_t produce(char *out, size_t cap) noexcept = 0;

  private:
    bool fill_to(uint64_t end) noexcept;
    uint64_t size_;
    size_t cap_;                     // the window's size
    std::unique_ptr<char[]> window_; // the bytes [start_, start_ + len_)
    uint64_t start_ = 0;
    size_t len_ = 0;
    size_t step_ = k_first_step; // the fewest bytes the next produce() is asked for
};

} // namespace quelvant

#endif
