// SPDX-License-Identifier: MIT
// What a PDF reader hands to the record: plain values, with no trace of the
// parser that found them. Two readers produce them: our own, which reads
// only the trailer and the few objects the record needs, and qpdf, which
// opens whole documents and recovers damaged ones. The record is made from
// these facts alone, so both give the same record for the same facts.
#ifndef QUELVANT_EB_PDF_FACTS_H
#define QUELVANT_EB_PDF_FACTS_H

#include "eb_record_readers.h"

#include <optional>
#include <string>

namespace quelvant {

class byte_source;

// Page 1's image that serves as the cover.
struct pdf_cover_facts {
    std::string ref;        // the XObject's name as the content draws it ("/Im0")
    std::string media_type; // image/jpeg or image/jp2
    std::string bytes;      // its stored bytes, when asked for and not empty
};

struct pdf_facts {
    std::string version; // the header's, "1.7"
    bool encrypted = false;
    long pages = 0;
    std::optional<info_fields> info; // when /Info is a dictionary
    std::optional<std::string> xmp;  // the /Metadata stream's decoded bytes
    std::optional<pdf_cover_facts> cover;
    bool xref_rebuilt = false; // the cross-reference data had to be rebuilt
};

// How a reading went. `refused` is a document that breaks a limit;
// `protected_doc` one that needs a password or another security handler;
// `unavailable` says qpdf's half could not be loaded.
enum class pdf_status { ok, protected_doc, refused, damaged, no_memory, unavailable };

struct pdf_outcome {
    pdf_status status = pdf_status::ok;
    std::string why; // for refused, damaged and unavailable
};

// The limits both readers keep: the most bytes one object stream, a content
// stream or the XMP packet may inflate to, the most objects an object
// stream may claim, the deepest page tree walked to the first page.
constexpr size_t k_max_pdf_stream = 64u << 20;
constexpr long long k_max_objects_in_stream = 1000000;
constexpr int k_max_page_depth = 64;
// The largest page count taken from /Count; beyond it the count is unknown.
constexpr long long k_max_pdf_pages = 100000000;

// True when two readings found the same facts (the test of our own reader
// against qpdf's).
inline bool pdf_facts_equal(const pdf_facts &a, const pdf_facts &b) {
    auto same_info = [](const info_fields &x, const info_fields &y) {
        return x.title == y.title && x.author == y.author && x.subject == y.subject &&
               x.keywords == y.keywords && x.creator == y.creator && x.producer == y.producer &&
               x.created == y.created && x.modified == y.modified;
    };
    auto same_cover = [](const pdf_cover_facts &x, const pdf_cover_facts &y) {
        return x.ref == y.ref && x.media_type == y.media_type && x.bytes == y.bytes;
    };
    return a.version == b.version && a.encrypted == b.encrypted && a.pages == b.pages &&
           a.info.has_value() == b.info.has_value() && (!a.info || same_info(*a.info, *b.info)) &&
           a.xmp == b.xmp && a.cover.has_value() == b.cover.has_value() &&
           (!a.cover || same_cover(*a.cover, *b.cover)) && a.xref_rebuilt == b.xref_rebuilt;
}

// The record's part of the facts: the pdf part, XMP then Info, the cover and
// the repairs, into b (finished).
void pdf_facts_record(record::book &b, const pdf_facts &f);

} // namespace quelvant

#endif
