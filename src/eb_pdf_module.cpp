// SPDX-License-Identifier: MIT
// The PDF module's entry points (see eb_pdf_module.h): qpdf's reading over
// the loader's callbacks, its facts handed back as runs of bytes that point
// into a reading the module keeps until it is released. No exception leaves
// them.
#include "eb_pdf_module.h"
#include "eb_pdf_qpdf.h"
#include "eb_source.h"

#include <new>

#define EB_PDF_MODULE_API extern "C" __attribute__((visibility("default")))

namespace quelvant {

namespace {

// The loader's callbacks as a byte source.
class module_source final : public byte_source {
  public:
    explicit module_source(const eb_pdf_module_source &s) noexcept
        : s_(s), size_(s.size(s.context)) {}
    uint64_t size() const noexcept override { return size_; }
    bool read(uint64_t off, size_t n, void *dst) noexcept override {
        return s_.read(s_.context, off, n, dst) != 0;
    }

  private:
    const eb_pdf_module_source &s_;
    uint64_t size_;
};

// What the runs of one reading point into.
struct reading {
    pdf_facts facts;
    std::string why;
};

eb_pdf_module_bytes run_of(const std::string &s) noexcept {
    return {s.data(), s.size()};
}

void facts_out(const pdf_facts &f, eb_pdf_module_facts &out) noexcept {
    out.version = run_of(f.version);
    out.encrypted = f.encrypted;
    out.pages = f.pages;
    out.has_info = f.info.has_value();
    if (f.info)
        for (int i = 0; i < EB_PDF_MODULE_INFO_FIELDS; ++i)
            out.info[i] = run_of((*f.info).*k_pdf_module_info[i]);
    out.has_xmp = f.xmp.has_value();
    if (f.xmp)
        out.xmp = run_of(*f.xmp);
    out.has_cover = f.cover.has_value();
    if (f.cover) {
        out.cover_ref = run_of(f.cover->ref);
        out.cover_media_type = run_of(f.cover->media_type);
        out.cover_bytes = run_of(f.cover->bytes);
    }
    out.xref_rebuilt = f.xref_rebuilt;
}

} // namespace

} // namespace quelvant

EB_PDF_MODULE_API int eb_pdf_module_abi() noexcept {
    return quelvant::k_pdf_module_abi;
}

EB_PDF_MODULE_API void eb_pdf_module_read(const eb_pdf_module_source *src, int want_cover,
                                          eb_pdf_module_facts *out) noexcept {
    using namespace quelvant;
    *out = eb_pdf_module_facts{};
    auto *r = new (std::nothrow) reading;
    if (!r) {
        out->status = static_cast<int>(pdf_status::no_memory);
        return;
    }
    out->owner = r;
    module_source source(*src);
    pdf_outcome outcome = read_pdf_facts_qpdf(source, want_cover != 0, r->facts);
    r->why = std::move(outcome.why);
    out->status = static_cast<int>(outcome.status);
    out->why = run_of(r->why);
    if (outcome.status == pdf_status::ok)
        facts_out(r->facts, *out);
}

EB_PDF_MODULE_API void eb_pdf_module_release(eb_pdf_module_facts *facts) noexcept {
    delete static_cast<quelvant::reading *>(facts->owner);
    facts->owner = nullptr;
}
