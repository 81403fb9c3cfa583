// SPDX-License-Identifier: MIT
// The corpus of bench_formats: books of the formats that only the full
// record reads, written by the project's generators, one folder per format:
//   make_format_corpus OUTDIR [COPIES]
#include "comic_gen.h"
#include "gen_common.h"
#include "mobi_gen.h"
#include "palm_gen.h"
#include "pdf_gen.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct group {
    const char *dir;
    const char *ext;
    std::function<std::string()> build;
};

// Pages of about 200 KiB, as scanned comics have.
constexpr int k_pages = 40;
constexpr size_t k_page_bytes = 200 * 1024;

std::string object_stream_pdf(int pages) {
    ebgen::pdf_params p = ebgen::sample_pdf_params(pages);
    p.object_streams = true;
    return ebgen::build_pdf(p);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_format_corpus OUTDIR [COPIES]\n");
        return 2;
    }
    std::string out = argv[1];
    int copies = argc > 2 ? std::atoi(argv[2]) : 20;
    std::vector<group> groups = {
        {"fb2zip", "fb2.zip", [] { return ebgen::sample_fb2_zip(); }},
        {"prc", "prc", [] { return ebgen::sample_mobi(false); }},
        {"pdb", "pdb", [] { return ebgen::build_palm("Plain Text", "TEXtREAd", 256 * 1024); }},
        {"cbz", "cbz", [] { return ebgen::sample_cbz(k_pages, k_page_bytes); }},
        {"cbr", "cbr", [] { return ebgen::sample_cbr(k_pages, k_page_bytes); }},
        {"cb7", "cb7", [] { return ebgen::sample_cb7(k_pages, k_page_bytes); }},
        {"cbt", "cbt", [] { return ebgen::sample_cbt(k_pages, k_page_bytes); }},
        {"pdf-2", "pdf", [] { return ebgen::sample_pdf(2); }},
        {"pdf-2000", "pdf", [] { return ebgen::sample_pdf(2000); }},
        // The same documents with object streams and a cross-reference stream.
        {"pdfx-2", "pdf", [] { return object_stream_pdf(2); }},
        {"pdfx-2000", "pdf", [] { return object_stream_pdf(2000); }},
    };
    ::mkdir(out.c_str(), 0755);
    for (const group &g : groups) {
        std::string dir = out + "/" + g.dir;
        ::mkdir(dir.c_str(), 0755);
        std::string bytes = g.build();
        for (int i = 0; i < copies; ++i)
            if (!ebgen::write_file(dir + "/book-" + std::to_string(i) + "." + g.ext, bytes))
                return 1;
    }
    return 0;
}
