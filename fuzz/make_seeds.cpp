// SPDX-License-Identifier: MIT
// Writes seed corpora for the fuzz targets from the project's own book
// generators: make_fuzz_seeds OUTDIR (one subdirectory per target).
#include "comic_gen.h"
#include "epub_gen.h"
#include "fb2_gen.h"
#include "gen_common.h"
#include "images.h"
#include "mobi_gen.h"
#include "palm_gen.h"
#include "pdf_gen.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct seed {
    const char *target;
    std::string name;
    std::string bytes;
};

std::string with_prefix(char c, const std::string &s) {
    return std::string(1, c) + s;
}

// Small pictures of every kind the image header reader tells apart.
std::vector<seed> image_seeds() {
    using ebgen::picture_format;
    auto make = [](picture_format format, void (*change)(ebgen::picture_params &)) {
        ebgen::picture_params p;
        p.format = format;
        p.width = 24;
        p.height = 16;
        change(p);
        return ebgen::make_picture(p);
    };
    auto plain = [](ebgen::picture_params &) {};
    std::string jpeg = make(picture_format::jpeg, plain);
    return {
        {"image", "baseline.jpg", jpeg},
        {"image", "progressive.jpg",
         make(picture_format::jpeg, [](ebgen::picture_params &p) { p.progressive = true; })},
        {"image", "cmyk.jpg",
         make(picture_format::jpeg, [](ebgen::picture_params &p) { p.cmyk = true; })},
        {"image", "late-frame.jpg", ebgen::with_app_segments(jpeg, 2, 300)},
        {"image", "deep.png",
         make(picture_format::png, [](ebgen::picture_params &p) { p.sixteen_bit = true; })},
        {"image", "animated.gif",
         make(picture_format::gif, [](ebgen::picture_params &p) { p.frames = 2; })},
        {"image", "lossy.webp", make(picture_format::webp, plain)},
        {"image", "lossless.webp",
         make(picture_format::webp, [](ebgen::picture_params &p) { p.lossless = true; })},
        {"image", "alpha.webp",
         make(picture_format::webp, [](ebgen::picture_params &p) { p.alpha = true; })},
        {"image", "small.bmp", ebgen::make_bmp(5, 3)},
        {"image", "cover.svg", ebgen::make_svg()},
    };
}

// The formats that only the full record reads; each target's first byte
// picks the file's name.
std::vector<seed> format_seeds() {
    ebgen::pdf_params streams = ebgen::sample_pdf_params();
    streams.object_streams = true;
    ebgen::pdf_params owner = ebgen::sample_pdf_params();
    owner.owner_password = "owner";
    return {
        {"fb2_zip", "fb2-zip", with_prefix(0, ebgen::sample_fb2_zip())},
        {"fb2_zip", "zip", with_prefix(2, ebgen::sample_fb2_zip())},
        {"palm", "prc", with_prefix(0, ebgen::sample_mobi(false))},
        {"palm", "pdb", with_prefix(1, ebgen::build_palm("Palm Text"))},
        {"cbz", "cbz", with_prefix(0, ebgen::sample_cbz())},
        {"cbz", "sniffed", with_prefix(1, ebgen::sample_cbz())},
        {"comic", "cbr", with_prefix(0, ebgen::sample_cbr())},
        {"comic", "cb7", with_prefix(1, ebgen::sample_cb7())},
        {"comic", "cbt", with_prefix(2, ebgen::sample_cbt())},
        {"pdf", "sample", with_prefix(0, ebgen::sample_pdf())},
        {"pdf", "object-streams", with_prefix(0, ebgen::build_pdf(streams))},
        {"pdf", "owner-password", with_prefix(0, ebgen::build_pdf(owner))},
        {"pdf", "broken-xref", with_prefix(1, ebgen::with_broken_startxref(ebgen::sample_pdf()))},
    };
}

std::vector<seed> seeds() {
    std::string mobi = ebgen::sample_mobi(false), azw3 = ebgen::sample_mobi(true);
    std::string epub2 = ebgen::sample_epub2(), epub3 = ebgen::sample_epub3();
    std::string fb2 = ebgen::sample_fb2();
    return {
        {"mobi", "sample.mobi", mobi},
        {"mobi", "sample.azw3", azw3},
        {"epub", "epub2.epub", epub2},
        {"epub", "epub3.epub", epub3},
        {"fb2", "sample.fb2", fb2},
        // The dispatch target's first byte picks the file's extension.
        {"dispatch", "epub", with_prefix(0, epub2)},
        {"dispatch", "fb2", with_prefix(1, fb2)},
        {"dispatch", "mobi", with_prefix(2, mobi)},
        {"dispatch", "azw3", with_prefix(3, azw3)},
        {"dispatch", "sniff-fb2", with_prefix(4, fb2)},
        {"dispatch", "sniff-mobi", with_prefix(4, mobi)},
        {"markup", "fb2", with_prefix(0, fb2)},
        {"markup", "opf",
         with_prefix(3, "<package><metadata><dc:title>T &amp; U</dc:title><meta name=\"cover\" "
                        "content=\"c\"/><meta property=\"belongs-to-collection\">S</meta>"
                        "</metadata><manifest><item id=\"c\" href=\"c.jpg\"/></manifest>"
                        "</package>")},
        {"markup", "nested", with_prefix(0, "<t><t>in</t>out<t/></t>&#x1F600;&#65;&lt;")},
        {"base64", "plain", "SGVsbG8sIHdvcmxkIQ==\n  /+9z\tQUJD"},
        {"rename", "objects",
         std::string("{author} - {title}") + '\0' +
             "[{\"title\":\"A\",\"author\":\"B\"},{\"title\":\"A\",\"author\":\"B\"},"
             "\"missing.epub\",{\"path\":\"d/x.fb2\",\"series\":\"S\",\"idx\":\"2\"},3]"},
        {"rename", "default", std::string("") + '\0' + "[{\"title\":\"Up/Down: Why?\"}]"},
        {"build_name", "fields",
         "Ann Lee\xFFTides\xFF"
         "2\xFFThe Deep\xFF/books\xFF{author} - {series} #{idx} - {title}"},
    };
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUTDIR\n");
        return 2;
    }
    std::string out = argv[1];
    ::mkdir(out.c_str(), 0755);
    int rc = 0;
    std::vector<seed> all = seeds();
    for (auto &s : image_seeds())
        all.push_back(std::move(s));
    for (auto &s : format_seeds())
        all.push_back(std::move(s));
    for (const auto &s : all) {
        std::string dir = out + "/" + s.target;
        ::mkdir(dir.c_str(), 0755);
        if (!ebgen::write_file(dir + "/" + s.name, s.bytes))
            rc = 1;
    }
    return rc;
}
