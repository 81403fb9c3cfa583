// SPDX-License-Identifier: MIT
// The PDF reader: qpdf opens the document over our positioned reads (the
// trailer, the cross-reference data, then only the objects looked at), with
// its recovery of damaged cross-reference tables on. A document that cannot
// be opened without a user password, or whose security handler is not the
// standard one, is protected; one that only has an owner password opens with
// the empty password and is read normally.
#include "eb_pdf.h"
#include "eb_pdf_input.h"
#include "eb_record.h"

#include <qpdf/QPDFExc.hh>

#include <cstring>

using namespace quelvant;

namespace {

const char k_drm_message[] = "password-protected PDF; will not decrypt";

bool names_encryption(const std::string &what) {
    return what.find("encryption") != std::string::npos ||
           what.find("security handler") != std::string::npos;
}

int protected_pdf(eb_meta *meta, full_record *full) {
    meta->drm = 1;
    if (full) {
        full->format = "pdf";
        full->pdf.emplace().encrypted = true;
    }
    eb_set_error(k_drm_message);
    return -1;
}

// Warnings that say the cross-reference data had to be rebuilt.
void note_repairs(QPDF &q, full_record *full) {
    if (!full)
        return;
    for (const QPDFExc &w : q.getWarnings())
        if (std::strstr(w.what(), "reconstruct")) {
            full->repairs.push_back("pdf-xref-rebuilt");
            return;
        }
}

int read_document(byte_source &src, eb_meta *meta, int want_cover, full_record *full) {
    QPDF q;
    q.setSuppressWarnings(true);
    q.setAttemptRecovery(true);
    try {
        q.processInputSource(std::make_shared<pdf_input>(src), "");
    } catch (const QPDFExc &e) {
        if (e.getErrorCode() == qpdf_e_password || names_encryption(e.what()))
            return protected_pdf(meta, full);
        throw;
    }
    pdf_doc doc(q);
    if (full)
        full->format = "pdf";
    read_pdf_metadata(doc, meta, full);
    read_pdf_cover(doc, meta, want_cover, full);
    note_repairs(q, full);
    return 0;
}

} // namespace

namespace quelvant {

bool sniff_pdf(const char *data, size_t len) {
    size_t head = len < 1024 ? len : 1024;
    for (size_t i = 0; i + 5 <= head; ++i)
        if (std::memcmp(data + i, "%PDF-", 5) == 0)
            return true;
    return false;
}

int parse_pdf(byte_source &src, eb_meta *meta, int want_cover, full_record *full) {
    replace_str(meta->format, copy_text("pdf"));
    try {
        return read_document(src, meta, want_cover, full);
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const pdf_limit &e) {
        eb_set_error("PDF refused: %s", e.what());
    } catch (const std::exception &e) {
        eb_set_error("damaged PDF (%.300s)", e.what());
    }
    return -1;
}

} // namespace quelvant
