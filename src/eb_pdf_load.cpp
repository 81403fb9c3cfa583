// SPDX-License-Identifier: MIT
// Loads the PDF module on first use and reads through its plain C
// interface (see eb_pdf_module.h). The library finds the module in the
// directory it was itself loaded from. The tool built with the library's
// code inside it (EBOOK_TOOL_LIBDIR) finds it beside itself in a build tree,
// else in the library directory it is installed with.
#include "eb_dl.h"
#include "eb_pdf_module.h"
#include "eb_source.h"

#ifdef EBOOK_TOOL_LIBDIR
#include <climits>
#include <string_view>
#include <unistd.h>
#endif

namespace quelvant {

namespace {

#define EB_PDF_MODULE_FUNCTIONS(X)                                                                 \
    X(eb_pdf_module_abi)                                                                           \
    X(eb_pdf_module_read)                                                                          \
    X(eb_pdf_module_release)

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

#ifdef EBOOK_TOOL_LIBDIR

// The directory of the running program, with no link in it; empty when the
// kernel does not say.
std::string program_dir() {
    char own[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", own, sizeof own);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof own)
        return {};
    std::string path(own, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

// dir (which names no link) joined with rel, each leading ".." taking a
// component off dir: "/usr/bin" and "../lib" give "/usr/lib".
std::string joined(std::string dir, std::string_view rel) {
    while (rel == ".." || rel.starts_with("../")) {
        size_t slash = dir.rfind('/');
        dir.erase(slash == std::string::npos ? 0 : slash);
        rel.remove_prefix(rel.size() < 3 ? rel.size() : 3);
    }
    return rel.empty() ? dir : dir + "/" + std::string(rel);
}

// The library directory the tool is installed with: as configured, relative
// to the tool's own directory (or absolute).
std::string installed_libdir(const std::string &dir) {
    std::string_view libdir = EBOOK_TOOL_LIBDIR;
    if (libdir.starts_with("/"))
        return std::string(libdir);
    return dir.empty() ? std::string(EBOOK_TOOL_FULL_LIBDIR) : joined(dir, libdir);
}

// <the tool's directory>/quelvant_ebook/... in a build tree, else
// <libdir>/quelvant_ebook/...
std::string module_path() {
    std::string dir = program_dir();
    if (!dir.empty()) {
        std::string built = dir + "/" + k_pdf_module_path;
        if (::access(built.c_str(), F_OK) == 0)
            return built;
    }
    return installed_libdir(dir) + "/" + k_pdf_module_path;
}

#else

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

#endif

// The module stays loaded for the life of the process.
dl_library<pdf_module_api> &library() {
    static const std::string path = module_path();
    static dl_library<pdf_module_api> module(path.c_str(), "the PDF module", check_module);
    return module;
}

uint64_t source_size(void *context) {
    return static_cast<byte_source *>(context)->size();
}

int source_read(void *context, uint64_t off, size_t n, void *dst) {
    return static_cast<byte_source *>(context)->read(off, n, dst) ? 1 : 0;
}

std::string text_of(const eb_pdf_module_bytes &run) {
    return run.len ? std::string(run.data, run.len) : std::string();
}

void facts_in(const eb_pdf_module_facts &in, pdf_facts &f) {
    f.version = text_of(in.version);
    f.encrypted = in.encrypted != 0;
    f.pages = in.pages;
    if (in.has_info) {
        info_fields &info = f.info.emplace();
        for (int i = 0; i < EB_PDF_MODULE_INFO_FIELDS; ++i)
            info.*k_pdf_module_info[i] = text_of(in.info[i]);
    }
    if (in.has_xmp)
        f.xmp = text_of(in.xmp);
    if (in.has_cover)
        f.cover = pdf_cover_facts{text_of(in.cover_ref), text_of(in.cover_media_type),
                                  text_of(in.cover_bytes)};
    f.xref_rebuilt = in.xref_rebuilt != 0;
}

// Gives a reading back to the module however the copy out of it ends.
class reading_holder {
  public:
    explicit reading_holder(const pdf_module_api &api) noexcept : api_(api) {}
    ~reading_holder() { api_.eb_pdf_module_release(&facts); }
    reading_holder(const reading_holder &) = delete;
    reading_holder &operator=(const reading_holder &) = delete;

    eb_pdf_module_facts facts{};

  private:
    const pdf_module_api &api_;
};

} // namespace

pdf_outcome read_pdf_facts_with_qpdf(byte_source &src, bool want_cover, pdf_facts &facts) {
    pdf_outcome out;
    const pdf_module_api *api = library().load(out.why);
    if (!api) {
        out.status = pdf_status::unavailable;
        return out;
    }
    eb_pdf_module_source source{&src, source_size, source_read};
    reading_holder reading(*api);
    api->eb_pdf_module_read(&source, want_cover ? 1 : 0, &reading.facts);
    out.status = static_cast<pdf_status>(reading.facts.status);
    out.why = text_of(reading.facts.why);
    if (out.status == pdf_status::ok)
        facts_in(reading.facts, facts);
    return out;
}

} // namespace quelvant
