// SPDX-License-Identifier: MIT
// The FB2 reader's steps, for its positioned form (eb_fb2_source.cpp), which
// reads a large book in pieces and the description from the first one.
#ifndef QUELVANT_EB_FB2_H
#define QUELVANT_EB_FB2_H

#include "eb_readers.h"
#include "eb_support.h"

#include <string_view>

namespace quelvant {

// The book's text as UTF-8: data[0, len) itself, or, for UTF-16 or a
// declared single-byte code page, a converted copy held in `copy`. The
// choice depends on the first 514 bytes alone (the byte-order mark, or the
// XML declaration, which must end within 512). Throws bad_alloc.
std::string_view fb2_utf8_text(const char *data, size_t len, c_str &copy);

// Marks meta as a protected book and sets the message; returns -1.
int refuse_encrypted_fb2(eb_meta *meta);

// Reads the title-info block, the record (when full is not null) and the
// cover of the UTF-8 text[0, n), in which no encryption marker was found.
// The record's cover binary is looked for from the end of `binaries` (the
// end of the book, for which a null view stands for text[0, n)).
int read_fb2_description(const char *text, size_t n, eb_meta *meta, int want_cover,
                         full_record *full, std::string_view binaries = {});

// True when text[0, head), the start of a longer book, holds every byte
// that read_fb2_description looks at in it with want_cover 0 (for the full
// record when `record`): the first title-info block, closed, its cover
// page's end, and the first description element, closed, each well before
// the head's end. It then gives from the head what it gives from the whole
// text.
bool fb2_head_holds_description(const char *text, size_t head, bool record);

// True when the last bytes of the book, tail, decide where the cover binary
// that the head names is: found in them, or the binaries there end first.
// The record's cover facts read from them are then those of the whole text.
bool fb2_tail_holds_cover(const char *head, size_t head_len, std::string_view tail);

} // namespace quelvant

#endif
