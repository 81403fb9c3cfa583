// SPDX-License-Identifier: MIT
#include "eb_pdf_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quelvant {

namespace {

// (qpdf's half is built as C++17: no starts_with.)
bool begins(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string without_input_name(std::string_view what) {
    std::string_view name = k_pdf_input_name;
    if (!begins(what, name))
        return std::string(what);
    std::string_view rest = what.substr(name.size());
    if (begins(rest, ": "))
        return std::string(rest.substr(2));
    // For "book.pdf (offset 12): bad", the text between the parentheses and the text from the
    // colon on are joined into "offset 12: bad". A message of neither shape is returned whole.
    size_t close = rest.find("): ");
    if (begins(rest, " (") && close != std::string_view::npos)
        return std::string(rest.substr(2, close - 2)) + std::string(rest.substr(close + 1));
    return std::string(what);
}

pdf_input::pdf_input(byte_source &src) : src_(src), block_(new char[k_block]) {}

bool pdf_input::load(uint64_t block_start) {
    uint64_t size = src_.size();
    if (block_start >= size)
        return false;
    size_t n = static_cast<size_t>(std::min<uint64_t>(k_block, size - block_start));
    if (!src_.read(block_start, n, block_.get())) {
        // A failed read may have overwritten part of the buffer, so the cached block is dropped
        // and the next peek() loads again.
        block_len_ = 0;
        return false;
    }
    block_start_ = block_start;
    block_len_ = n;
    return true;
}

int pdf_input::peek() {
    if (pos_ >= src_.size())
        return -1;
    // Blocks start at multiples of k_block: position 70000 loads the one at 65536.
    if (pos_ < block_start_ || pos_ >= block_start_ + block_len_)
        if (!load(pos_ - pos_ % k_block))
            return -1;
    return static_cast<unsigned char>(block_[pos_ - block_start_]);
}

size_t pdf_input::read(char *buffer, size_t length) {
    // qpdf's base class reports this as the start of the last read, so it is set before pos_
    // moves.
    last_offset = static_cast<qpdf_offset_t>(pos_);
    size_t done = 0;
    while (done < length) {
        // A successful peek() leaves the block holding pos_ loaded, so n below is at least 1 and
        // the loop advances. At the end of the source the count returned is short.
        if (peek() < 0)
            break;
        size_t at = static_cast<size_t>(pos_ - block_start_);
        size_t n = std::min(length - done, block_len_ - at);
        std::memcpy(buffer + done, block_.get() + at, n);
        done += n;
        pos_ += n;
    }
    return done;
}

// Returns where the line end begins but leaves pos_ after the whole run of CR and LF: "ab\r\n\ncd"
// read from 0 returns 2 and stops at 5. With no line end, both are where reading stopped.
qpdf_offset_t pdf_input::findAndSkipNextEOL() {
    for (int c = peek(); c >= 0; c = peek()) {
        if (c == '\r' || c == '\n') {
            qpdf_offset_t eol = static_cast<qpdf_offset_t>(pos_);
            while ((c = peek()) == '\r' || c == '\n')
                ++pos_;
            return eol;
        }
        ++pos_;
    }
    return static_cast<qpdf_offset_t>(pos_);
}

void pdf_input::seek(qpdf_offset_t offset, int whence) {
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(pos_)
                                        : static_cast<int64_t>(src_.size());
    int64_t to = base + offset;
    // Thrown before pos_ changes. Seeking past the end is allowed; peek() then gives -1.
    if (to < 0)
        throw std::runtime_error("seek before the start of the PDF");
    pos_ = static_cast<uint64_t>(to);
}

// The character is ignored, since the source still holds it; stepping back into an earlier block
// makes peek() reload that one.
void pdf_input::unreadCh(char) {
    if (pos_ > 0)
        --pos_;
}

} // namespace quelvant
