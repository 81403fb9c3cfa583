// SPDX-License-Identifier: MIT
// Image bytes returned by the library (covers and thumbnails), and the line
// that tells what an image is.
#ifndef QUELVANT_CLI_IMAGE_H
#define QUELVANT_CLI_IMAGE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace qcli {

// Bytes from the library, released with ebook_free_string.
class library_bytes {
  public:
    library_bytes(unsigned char *data, size_t len) : data_(data), len_(len) {}
    ~library_bytes();
    library_bytes(const library_bytes &) = delete;
    library_bytes &operator=(const library_bytes &) = delete;
    explicit operator bool() const { return data_ != nullptr; }
    std::string_view view() const {
        return {reinterpret_cast<const char *>(data_), data_ ? len_ : 0};
    }

  private:
    unsigned char *data_;
    size_t len_;
};

// "image/jpeg, 600 x 900 pixels, 48213 bytes"; the size reads "size unknown"
// when the header does not tell it, and the type is the library's (from the
// header, else as the book declares it).
std::string image_summary(std::string_view bytes, const std::string &mime);

// Writes bytes to a new temporary file beside path and moves it over path,
// so that path holds either its old contents or all of the new ones. "" on
// success, else the reason.
std::string replace_file(const std::string &path, std::string_view bytes);

} // namespace qcli

#endif
