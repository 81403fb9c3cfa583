// Where a reader's bytes come from: a whole buffer in memory, or an open file
// read by position. Readers ask only for the ranges they need, so a large book
// costs what its metadata costs. Positioned reads (never a mapping) keep a
// file that shrinks while it is read from faulting the host.
#ifndef QUELVANT_EB_SOURCE_H
#define QUELVANT_EB_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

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
};

class memory_source final : public byte_source {
  public:
    memory_source(const char *data, size_t len) noexcept : data_(data), len_(len) {}
    uint64_t size() const noexcept override { return len_; }
    bool read(uint64_t off, size_t n, void *dst) noexcept override;
    const char *view(uint64_t off, size_t n) const noexcept override;

  private:
    const char *data_;
    size_t len_;
};

// Reads an open file descriptor by position; does not own it.
class file_source final : public byte_source {
  public:
    file_source(int fd, uint64_t size) noexcept : fd_(fd), size_(size) {}
    uint64_t size() const noexcept override { return size_; }
    bool read(uint64_t off, size_t n, void *dst) noexcept override;

  private:
    int fd_;
    uint64_t size_;
};

} // namespace quelvant

#endif
