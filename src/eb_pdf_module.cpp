// SPDX-License-Identifier: MIT
// The PDF module's entry points (see eb_pdf_module.h); no exception leaves
// them.
#include "eb_pdf_module.h"
#include "eb_pdf_qpdf.h"

#define EB_PDF_MODULE_API extern "C" __attribute__((visibility("default")))

EB_PDF_MODULE_API int eb_pdf_module_abi() {
    return quelvant::k_pdf_module_abi;
}

EB_PDF_MODULE_API void eb_pdf_module_read(quelvant::byte_source *src, int want_cover,
                                          quelvant::pdf_facts *facts,
                                          quelvant::pdf_outcome *out) noexcept {
    *out = quelvant::read_pdf_facts_qpdf(*src, want_cover != 0, *facts);
}
