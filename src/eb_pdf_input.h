// SPDX-License-Identifier: MIT
// qpdf's input over our byte sources: positioned reads through a small block
// cache, so that qpdf, which reads a token at a time, costs one read per
// block and a large PDF costs what its trailer, cross-reference data and the
// few objects the reader looks at cost.
#ifndef QUELVANT_EB_PDF_INPUT_H
#define QUELVANT_EB_PDF_INPUT_H

#include "eb_source.h"

#include <qpdf/InputSource.hh>

#include <memory>
#include <string>
#include <string_view>

namespace quelvant {

// The name qpdf is given for our input; qpdf's messages start with it.
constexpr char k_pdf_input_name[] = "book.pdf";

// A qpdf message without that name, which names no file of the user's:
// "NAME: msg" gives "msg", "NAME (offset N): msg" gives "offset N: msg".
std::string without_input_name(std::string_view what);

class pdf_input final : public InputSource {
  public:
    explicit pdf_input(byte_source &src);

    qpdf_offset_t findAndSkipNextEOL() override;
    std::string const &getName() const override { return name_; }
    qpdf_offset_t tell() override { return static_cast<qpdf_offset_t>(pos_); }
    void seek(qpdf_offset_t offset, int whence) override;
    void rewind() override { pos_ = 0; }
    size_t read(char *buffer, size_t length) override;
    void unreadCh(char ch) override;

  private:
    static constexpr size_t k_block = 64 * 1024;
    // The byte at pos_, loading its block; -1 at the end (or a failed read).
    int peek();
    bool load(uint64_t block_start);

    byte_source &src_;
    std::string name_ = k_pdf_input_name;
    uint64_t pos_ = 0;
    uint64_t block_start_ = 0;
    size_t block_len_ = 0;
    std::unique_ptr<char[]> block_;
};

} // namespace quelvant

#endif
