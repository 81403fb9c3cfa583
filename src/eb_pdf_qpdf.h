// SPDX-License-Identifier: MIT
// The PDF facts as qpdf finds them: the reader for every document our own
// reader leaves (encrypted, damaged, unusual).
#ifndef QUELVANT_EB_PDF_QPDF_H
#define QUELVANT_EB_PDF_QPDF_H

#include "eb_pdf_facts.h"

namespace quelvant {

pdf_outcome read_pdf_facts_qpdf(byte_source &src, bool want_cover, pdf_facts &facts) noexcept;

} // namespace quelvant

#endif
