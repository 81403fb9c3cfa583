// SPDX-License-Identifier: MIT
// Our own reader of the common PDF: the facts of eb_pdf_facts.h from the
// trailer, the catalog, the Info dictionary, the XMP stream, the page tree's
// root and page 1, with work that does not grow with the pages. It declines
// (returns false) whatever it does not read exactly as qpdf would, and the
// caller asks qpdf.
#ifndef QUELVANT_EB_PDF_LAZY_H
#define QUELVANT_EB_PDF_LAZY_H

#include "eb_pdf_facts.h"

namespace quelvant {

// True with facts filled; false (facts left empty, and why, when given, set
// to the reason) when the document is left to qpdf. May throw bad_alloc.
bool read_pdf_facts_lazy(byte_source &src, bool want_cover, pdf_facts &facts,
                         const char **why = nullptr);

// True when src's cross-reference data is whole and every entry well
// formed. Our reader checks only the entries it uses, where qpdf checks them
// all when it opens a document: the two readers are held to the same facts
// on documents where this holds.
bool pdf_xref_entries_sound(byte_source &src);

} // namespace quelvant

#endif
