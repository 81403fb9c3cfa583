// SPDX-License-Identifier: MIT
// Where a reader's bytes come from: a whole buffer in memory, an open file
// read by position, or a host's positioned-read callback. Readers ask only for the ranges they
// need, so a large book costs what its metadata costs. Positioned reads (never a mapping) keep a
// file that shrinks while it is read from faulting the host.
#ifndef QUELVANT_EB_SOURCE_H
#define QUELVANT_EB_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

struct ebook_reader;

namespace quelvant {

class byte_source {
  public:
    virtual ~byte_source() = default;
    // The size the source had when it was opened.
    virtual uint64_t size() const noexcept = 0;
    // Copies n bytes at off to dst; false when they are not all there (past
    // the end, or the file shrank or failed).
    virtual bool read(uint64_t off, size_t n, void *dst) noexcept = 0;
    // The n bytes at off without copying, when the source holds them in
    // memory; nullptr otherwise (or when the range is outside the source).
    virtual const char *view(uint64_t off, size_t n) const noexcept {
        (void)off;
        (void)n;
        return nullptr;
    }
    // True once a read inside the size fell short: the bytes changed or
    // failed under the reader, so what it made of them is not the book's.
    virtual bool failed() const noexcept { return false; }
    // True when a read costs no more than its copy (a local file, memory):
    // a reader may then ask for what it needs as it goes, where one large
    // request would pay for bytes never looked at. A host's callback may be
    // remote, so it says no.
    virtual bool cheap_reads() const noexcept { return false; }
};

// True when the n bytes at off lie inside a source of `size` bytes.
inline bool range_inside(uint64_t size, uint64_t off, size_t n) noexcept {
    return off <= size && n <= size - off;
}

// A reusable block of uninitialised bytes: a read fills it, so it is never
// zeroed first.
class byte_store {
  public:
    // Room for n bytes (may throw bad_alloc); earlier contents are lost.
    char *reserve(size_t n) {
        if (n > cap_) {
            data_.reset(new char[n]);
            cap_ = n;
        }
        return data_.get();
    }
    const char *data() const noexcept { return data_.get(); }
    // The block itself, for a holder that keeps what was read into it; the
    // store is empty afterwards.
    std::unique_ptr<char[]> release() noexcept {
        cap_ = 0;
        return std::move(data_);
    }

  private:
    std::unique_ptr<char[]> data_;
    size_t cap_ = 0;
};

// The n bytes of src at off: a view when the source is memory, else a copy in
// `store`. NULL when they are not all there.
inline const unsigned char *fetch(byte_source &src, uint64_t off, size_t n, byte_store &store) {
    if (const char *v = src.view(off, n))
        return reinterpret_cast<const unsigned char *>(v);
    char *dst = store.reserve(n);
    if (!src.read(off, n, dst))
        return nullptr;
    return reinterpret_cast<const unsigned char *>(dst);
}

class memory_source final : public byte_source {
  public:
    memory_source(const char *data, size_t len) noexcept : data_(data), len_(len) {}
    uint64_t size() const noexcept override { return len_; }
    bool read(uint64_t off, size_t n, void *dst) noexcept override;
    const char *view(uint64_t off, size_t n) const noexcept override;
    bool cheap_reads() const noexcept override { return true; }

  private:
    const char *data_;
    size_t len_;
};

// Reads an open file descriptor by position; does not own it. A read that
// falls short inside the size (the file shrank, or the disk failed) marks the
// source as failed, so the caller can report the file as unreadable instead
// of trusting what the reader made of the missing bytes.
class file_source final : public byte_source {
  public:
    file_source(int fd, uint64_t size) noexcept : fd_(fd), size_(size) {}
    uint64_t size() const noexcept override { return size_; }
    bool read(uint64_t off, size_t n, void *dst) noexcept override;
    bool failed() const noexcept override { return failed_; }
    bool cheap_reads() const noexcept override { return true; }

  private:
    int fd_;
    uint64_t size_;
    bool failed_ = false;
};

// Reads through a host's callback (struct ebook_reader), which may answer
// with fewer bytes than asked: it is asked again for the rest. An answer of
// -1, 0 or more than was asked inside the size marks the source as failed,
// as a file's short read does; a failed source calls the host no more.
class callback_source final : public byte_source {
  public:
    explicit callback_source(const ebook_reader &r) noexcept;
    uint64_t size() const noexcept override { return size_; }
    bool read(uint64_t off, size_t n, void *dst) noexcept override;
    bool failed() const noexcept override { return failed_; }

  private:
    const ebook_reader &reader_;
    uint64_t size_;
    bool failed_ = false;
};

} // namespace quelvant

#endif
