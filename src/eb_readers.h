// SPDX-License-Identifier: MIT
// The format readers over byte sources, for the frame, which hands them an
// open file so that they read only the ranges they need. The exported
// eb_parse_* functions run the same code over a whole buffer.
#ifndef QUELVANT_EB_READERS_H
#define QUELVANT_EB_READERS_H

#include "eb_internal.h"
#include "eb_source.h"

namespace quelvant {

// Reader contracts of eb_parse_mobi and eb_parse_epub. May throw bad_alloc.
int parse_mobi(byte_source &src, eb_meta *meta, int want_cover);
int parse_epub(byte_source &src, eb_meta *meta, int want_cover);

} // namespace quelvant

#endif
