// SPDX-License-Identifier: MIT
// What each reader hands to the full record beyond the seven fields of
// eb_meta: the builders below turn a format's own fields into record entries.
#ifndef QUELVANT_EB_RECORD_READERS_H
#define QUELVANT_EB_RECORD_READERS_H

#include "eb_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelvant {

// ---- MOBI ----

// One EXTH record's text (in UTF-8) into the record.
void mobi_record_exth(record::book &b, uint32_t type, std::string_view text);

// The record-0 facts of a MOBI book, once its EXTH block has been walked.
struct mobi_facts {
    uint32_t file_version = 0;
    uint32_t text_encoding = 0;
    uint32_t locale = 0;
    bool kf8 = false;
    bool hybrid = false;
    std::optional<std::string_view> full_name; // the record-0 full name
    std::string_view title;                    // the book object's title (full or database name)
    std::string_view asin;                     // the book object's asin
    bool has_cover = false;
    uint32_t cover_record = 0; // the cover's record number, when has_cover
};
void mobi_record_header(record::book &b, const mobi_facts &facts);

// ---- FB2 ----

// Reads the description of the FB2 document text[0, n) (UTF-8) into b.
void fb2_record(record::book &b, const char *text, size_t n);

// ---- comics ----

// Reads a comic's ComicInfo.xml into b (and its comic part, made when
// missing); the index of the page it marks FrontCover among the images in
// their natural order, when it marks one.
std::optional<size_t> comicinfo_record(record::book &b, std::string_view xml);

// ---- PDF ----

// The document information dictionary's texts, as UTF-8.
struct info_fields {
    std::string title, author, subject, keywords, creator, producer, created, modified;
};
// XMP first, then the Info dictionary: values already set stand.
void xmp_record(record::book &b, std::string_view xml);
void pdf_info_record(record::book &b, const info_fields &f);
// A PDF date ("D:YYYYMMDDHHmmSSOHH'mm'") in ISO 8601 with the parts it
// gives; nullopt when it does not start with a year.
std::optional<std::string> pdf_date_iso(std::string_view raw);

// ---- EPUB ----

// Reads the package document doc (UTF-8) into b in one pass over its
// metadata, manifest and spine.
void opf_record(record::book &b, std::string_view doc);

} // namespace quelvant

#endif
