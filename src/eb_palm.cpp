// SPDX-License-Identifier: MIT
// PalmDB files under their old names (.prc, .pdb). The type and creator at
// offset 60 say what the database holds: a Mobipocket book (BOOKMOBI) goes to
// the MOBI reader; a plain PalmDOC text (TEXtREAd) has no metadata but its
// database name, which is its title; any other database is no ebook.
#include "eb_readers.h"
#include "eb_record.h"
#include "eb_support.h"

#include <cstring>

using namespace quelvant;

namespace {

constexpr size_t k_header_size = 78;
constexpr size_t k_name_size = 32;
constexpr size_t k_type_at = 60;

bool has_type(const char *header, const char *type) {
    return std::memcmp(header + k_type_at, type, 8) == 0;
}

int read_palmdoc(const char *header, eb_meta *meta, full_record *full) {
    replace_str(meta->format, copy_text("palmdoc"));
    size_t n = strnlen(header, k_name_size);
    if (n > 0)
        replace_str(meta->title, copy_text({header, n}));
    if (full) {
        full->format = "palmdoc";
        full->title = full->line("title", {header, n});
    }
    return 0;
}

} // namespace

namespace quelvant {

bool sniff_palm(const char *data, size_t len) {
    return len >= k_header_size && has_type(data, "TEXtREAd");
}

int parse_palm(byte_source &src, eb_meta *meta, int want_cover, full_record *full) {
    char header[k_header_size];
    if (!src.read(0, sizeof header, header)) {
        eb_set_error("PalmDB too short for its header");
        return -1;
    }
    if (has_type(header, "BOOKMOBI"))
        return parse_mobi(src, meta, want_cover, full);
    if (has_type(header, "TEXtREAd"))
        return read_palmdoc(header, meta, full);
    return k_unsupported;
}

} // namespace quelvant
