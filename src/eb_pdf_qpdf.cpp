// SPDX-License-Identifier: MIT
// The PDF facts through qpdf: it opens the document over our positioned
// reads (the trailer, the cross-reference data, then only the objects looked
// at), with its recovery of damaged cross-reference tables on. A document
// that cannot be opened without a user password, or whose security handler
// is not the standard one, is protected; one that only has an owner password
// opens with the empty password and is read normally.
#include "eb_pdf_qpdf.h"
#include "eb_pdf.h"
#include "eb_pdf_input.h"

#include <qpdf/QPDFExc.hh>

#include <cstring>

namespace quelvant {

namespace {

bool names_encryption(const std::string &what) {
    return what.find("encryption") != std::string::npos ||
           what.find("security handler") != std::string::npos;
}

// True when a warning says the cross-reference data had to be rebuilt.
bool xref_rebuilt(QPDF &q) {
    for (const QPDFExc &w : q.getWarnings())
        if (std::strstr(w.what(), "reconstruct"))
            return true;
    return false;
}

pdf_status read_document(byte_source &src, bool want_cover, pdf_facts &facts) {
    QPDF q;
    q.setSuppressWarnings(true);
    q.setAttemptRecovery(true);
    try {
        q.processInputSource(std::make_shared<pdf_input>(src), "");
    } catch (const QPDFExc &e) {
        if (e.getErrorCode() == qpdf_e_password || names_encryption(e.what()))
            return pdf_status::protected_doc;
        throw;
    }
    pdf_doc doc(q);
    read_pdf_metadata(doc, facts);
    read_pdf_cover(doc, want_cover, facts);
    facts.xref_rebuilt = xref_rebuilt(q);
    return pdf_status::ok;
}

} // namespace

pdf_outcome read_pdf_facts_qpdf(byte_source &src, bool want_cover, pdf_facts &facts) noexcept {
    pdf_outcome out;
    try {
        out.status = read_document(src, want_cover, facts);
    } catch (const std::bad_alloc &) {
        out.status = pdf_status::no_memory;
    } catch (const pdf_limit &e) {
        out = {pdf_status::refused, e.what()};
    } catch (const std::exception &e) {
        out = {pdf_status::damaged, without_input_name(e.what())};
    } catch (...) {
        out = {pdf_status::damaged, "unknown failure"};
    }
    return out;
}

} // namespace quelvant
