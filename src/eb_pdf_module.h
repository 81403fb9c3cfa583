// SPDX-License-Identifier: MIT
// qpdf's half of the PDF reader lives in a module of its own,
// <libdir>/quelvant_ebook/libquelvant_ebook_pdf.so, loaded when our own
// reader first leaves a document to it: a process that reads no such PDF
// never loads qpdf and its dependencies (gnutls, libjpeg...). The module and
// the library come from one build; the number below changes whenever what
// crosses between them does.
#ifndef QUELVANT_EB_PDF_MODULE_H
#define QUELVANT_EB_PDF_MODULE_H

#include "eb_pdf_facts.h"

namespace quelvant {

constexpr int k_pdf_module_abi = 1;
// Beside the library: its directory, then this.
constexpr const char k_pdf_module_path[] = "quelvant_ebook/libquelvant_ebook_pdf.so";

// The facts as qpdf finds them, through the module (loaded once, by
// whichever thread comes first); `unavailable` with the reason when it
// cannot be loaded.
pdf_outcome read_pdf_facts_with_qpdf(byte_source &src, bool want_cover, pdf_facts &facts);

} // namespace quelvant

// What the module exports, by name for dlsym: the number above, and the
// facts of src as qpdf finds them (read_pdf_facts_qpdf).
extern "C" int eb_pdf_module_abi();
extern "C" void eb_pdf_module_read(quelvant::byte_source *src, int want_cover,
                                   quelvant::pdf_facts *facts, quelvant::pdf_outcome *out) noexcept;

#endif
