// SPDX-License-Identifier: MIT
// The book object's fields from an EPUB package document.
#ifndef QUELVANT_EB_EPUB_PACKAGE_H
#define QUELVANT_EB_EPUB_PACKAGE_H

#include "eb_internal.h"
#include "eb_support.h"

namespace quelvant {

// The longest cover href read_package_fields gives, its NUL included: a
// longer one is cut to this size minus one byte.
constexpr size_t k_item_href_size = 512;

// Sets meta's title, author and language, and its series and series index
// where they are unset, from the package document [begin, end) (UTF-8, with a
// NUL byte after it), and returns the href of the manifest item that the
// document names as its cover (as written), or null when it names none. May
// throw bad_alloc.
c_str read_package_fields(const char *begin, const char *end, eb_meta *meta);

} // namespace quelvant

#endif
