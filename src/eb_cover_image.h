// SPDX-License-Identifier: MIT
// The full record's facts about the cover image: its real type and size,
// from the image's header, read through a source that yields only the first
// bytes (a range of the file, a ZIP member inflated as far as read, Base64
// decoded as far as read). The cover itself is never loaded.
#ifndef QUELVANT_EB_COVER_IMAGE_H
#define QUELVANT_EB_COVER_IMAGE_H

#include "eb_base64.h"
#include "eb_record.h"
#include "eb_sub_source.h"

#include <string_view>

namespace quelvant {

// Sets c.type, c.width and c.height from the image that src holds; leaves
// them empty for bytes that are no image of a known type (and the sizes for a
// header that does not tell them). May throw bad_alloc.
void note_cover_image(record::cover &c, byte_source &src);
// The same, with src's first read taking `first` bytes: a caller that knows
// where src lies in a file can end that read at a page boundary.
void note_cover_image(record::cover &c, byte_source &src, size_t first);

// Base64 text decoded as it is read, by the rules of eb_b64_decode (bytes
// outside the alphabet passed over, '=' ends the data), a few kilobytes at a
// time, so that no more is decoded than the reads reach. Its size is the most
// the text can decode to. The text must outlive it. May throw bad_alloc.
class base64_source final : public forward_source {
  public:
    explicit base64_source(std::string_view text);
    // Decoding text in memory costs about what copying it would.
    bool cheap_reads() const noexcept override { return true; }

  protected:
    size_t produce(char *out, size_t cap) noexcept override;

  private:
    std::string_view text_;
    size_t at_ = 0;
    base64_decoder decoder_;
};

} // namespace quelvant

#endif
