// SPDX-License-Identifier: MIT
// The PDF reader: the document's facts (see eb_pdf_facts.h), from our own
// reader when it takes the document, else from qpdf; then the book object's
// fields and the full record made from them.
#include "eb_pdf_facts.h"
#include "eb_pdf_lazy.h"
#include "eb_pdf_module.h"
#include "eb_readers.h"
#include "eb_record.h"
#include "eb_support.h"

#include <cstring>
#include <new>

namespace quelvant {

namespace {

const char k_drm_message[] = "password-protected PDF; will not decrypt";

int protected_pdf(eb_meta *meta, full_record *full) {
    meta->drm = 1;
    if (full) {
        full->format = "pdf";
        full->pdf.emplace().encrypted = true;
    }
    eb_set_error(k_drm_message);
    return -1;
}

void cover_into(eb_meta *meta, const pdf_cover_facts &cover) {
    meta->has_cover = 1;
    if (cover.bytes.empty())
        return;
    c_str copy = copy_text(cover.bytes);
    std::free(meta->cover_data);
    meta->cover_data = reinterpret_cast<unsigned char *>(copy.release());
    meta->cover_len = cover.bytes.size();
    copy_cut(meta->cover_mime, sizeof meta->cover_mime, cover.media_type);
}

int facts_into(const pdf_facts &facts, eb_meta *meta, full_record *full) {
    record::book scratch;
    record::book &b = full ? static_cast<record::book &>(*full) : scratch;
    if (full)
        full->format = "pdf";
    pdf_facts_record(b, facts);
    if (b.title)
        replace_str(meta->title, copy_text(*b.title));
    if (!b.authors.empty())
        replace_str(meta->author, copy_text(*b.authors.front()));
    if (!b.languages.empty())
        replace_str(meta->language, copy_text(b.languages.front().tag));
    if (facts.cover)
        cover_into(meta, *facts.cover);
    return 0;
}

} // namespace

bool sniff_pdf(const char *data, size_t len) {
    size_t head = len < 1024 ? len : 1024;
    for (size_t i = 0; i + 5 <= head; ++i)
        if (std::memcmp(data + i, "%PDF-", 5) == 0)
            return true;
    return false;
}

int parse_pdf(byte_source &src, eb_meta *meta, int want_cover, full_record *full) {
    replace_str(meta->format, copy_text("pdf"));
    pdf_facts facts;
    pdf_outcome out;
    if (!read_pdf_facts_lazy(src, want_cover != 0, facts))
        out = read_pdf_facts_with_qpdf(src, want_cover != 0, facts);
    switch (out.status) {
    case pdf_status::ok:
        return facts_into(facts, meta, full);
    case pdf_status::protected_doc:
        return protected_pdf(meta, full);
    case pdf_status::no_memory:
        throw std::bad_alloc();
    case pdf_status::refused:
        eb_set_error("PDF refused: %s", out.why.c_str());
        break;
    case pdf_status::damaged:
        eb_set_error("damaged PDF (%.300s)", out.why.c_str());
        break;
    case pdf_status::unavailable:
        eb_set_error("cannot read this PDF: %.400s", out.why.c_str());
        break;
    }
    return -1;
}

} // namespace quelvant
