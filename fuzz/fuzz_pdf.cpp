// SPDX-License-Identifier: MIT
// Fuzzes the PDF reader and its sniff through ebook_metadata and ebook_cover;
// then our own reader straight: where it takes the input and every
// cross-reference entry is well formed (our reader checks only those it
// uses, qpdf all of them), qpdf must find the same facts.
#include "eb_pdf_lazy.h"
#include "eb_pdf_qpdf.h"
#include "eb_source.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::check_file(data, size, {"d.pdf", "d.bin"});
    if (size < 2)
        return 0;
    const char *bytes = reinterpret_cast<const char *>(data) + 1;
    quelvant::memory_source ours_src(bytes, size - 1), qpdf_src(bytes, size - 1);
    quelvant::pdf_facts ours, theirs;
    if (!quelvant::read_pdf_facts_lazy(ours_src, true, ours) ||
        !quelvant::pdf_xref_entries_sound(ours_src))
        return 0;
    quelvant::pdf_outcome out = quelvant::read_pdf_facts_qpdf(qpdf_src, true, theirs);
    fuzz::require(out.status == quelvant::pdf_status::ok, "qpdf reads what our reader took");
    fuzz::require(quelvant::pdf_facts_equal(ours, theirs), "both PDF readers find the same facts");
    return 0;
}
