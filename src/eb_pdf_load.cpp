// SPDX-License-Identifier: MIT
// Loads the PDF module on first use, from the directory the library itself
// was loaded from. A tool built with the library's code inside it
// (EBOOK_PDF_BUILTIN) carries qpdf's half too and calls it directly.
#include "eb_pdf_module.h"

#ifdef EBOOK_PDF_BUILTIN
#include "eb_pdf_qpdf.h"
#else
#include "eb_dl.h"
#endif

namespace quelvant {

#ifdef EBOOK_PDF_BUILTIN

pdf_outcome read_pdf_facts_with_qpdf(byte_source &src, bool want_cover, pdf_facts &facts) {
    return read_pdf_facts_qpdf(src, want_cover, facts);
}

#else

namespace {

#define EB_PDF_MODULE_FUNCTIONS(X)                                                                 \
    X(eb_pdf_module_abi)                                                                           \
    X(eb_pdf_module_read)

struct pdf_module_api {
    EB_PDF_MODULE_FUNCTIONS(EB_DL_MEMBER)
};

bool check_module(dl_symbols &symbols, pdf_module_api &api) {
    if (!(true EB_PDF_MODULE_FUNCTIONS(EB_DL_FIND)))
        return false;
    if (api.eb_pdf_module_abi() != k_pdf_module_abi) {
        symbols.fail("the PDF module is not this library's");
        return false;
    }
    return true;
}

// Any address inside this library, for dladdr.
const char k_anchor = 0;

// <the library's directory>/quelvant_ebook/libquelvant_ebook_pdf.so; the
// build tree has the same layout.
std::string module_path() {
    Dl_info info{};
    std::string own = ::dladdr(&k_anchor, &info) && info.dli_fname ? info.dli_fname : "";
    size_t slash = own.rfind('/');
    return (slash == std::string::npos ? std::string() : own.substr(0, slash + 1)) +
           k_pdf_module_path;
}

// The module stays loaded for the life of the process.
dl_library<pdf_module_api> &library() {
    static const std::string path = module_path();
    static dl_library<pdf_module_api> module(path.c_str(), "the PDF module", check_module);
    return module;
}

} // namespace

pdf_outcome read_pdf_facts_with_qpdf(byte_source &src, bool want_cover, pdf_facts &facts) {
    pdf_outcome out;
    const pdf_module_api *api = library().load(out.why);
    if (!api) {
        out.status = pdf_status::unavailable;
        return out;
    }
    api->eb_pdf_module_read(&src, want_cover ? 1 : 0, &facts, &out);
    return out;
}

#endif

} // namespace quelvant
