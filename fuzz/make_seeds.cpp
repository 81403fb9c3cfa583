// SPDX-License-Identifier: MIT
// Writes seed corpora for the fuzz targets from the project's own book
// generators: make_fuzz_seeds OUTDIR (one subdirectory per target).
#include "comic_gen.h"
#include "epub_gen.h"
#include "fb2_gen.h"
#include "gen_common.h"
#include "hostile_gen.h"
#include "images.h"
#include "mobi_gen.h"
#include "palm_gen.h"
#include "pdf_gen.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Builds seed inputs in memory and writes each one to OUTDIR/target/name. A seed pairs the
// directory of the target it feeds with a file name and the exact bytes, which must follow the
// layout that target reads: some start with a selector byte, the rename target splits at a NUL,
// others take the content as it is. The list functions return or append seeds, and main joins the
// lists before it writes anything. Target and name together form the path, so two seeds of one
// target need different names.
struct seed {
    const char *target;
    std::string name;
    std::string bytes;
};

// The count-and-char constructor keeps a zero selector as a real byte; a string made from the
// literal "\0" would be empty, and the first byte of the book would then be taken for the
// selector.
std::string with_prefix(char c, const std::string &s) {
    return std::string(1, c) + s;
}

// Small pictures of every kind the image header reader tells apart.
std::vector<seed> image_seeds() {
    using ebgen::picture_format;
    // The shared 24 by 16 size is set before change runs, so a callback may override it. change is
    // a plain function pointer, so the lambdas passed here cannot capture anything.
    auto make = [](picture_format format, void (*change)(ebgen::picture_params &)) {
        ebgen::picture_params p;
        p.format = format;
        p.width = 24;
        p.height = 16;
        change(p);
        return ebgen::make_picture(p);
    };
    // For the pictures that need nothing beyond format and size.
    auto plain = [](ebgen::picture_params &) {};
    // Kept in a variable because it is both a seed itself and the base of late-frame.jpg.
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
    // Both variants start from a fresh copy of the sample parameters and change one field, so each
    // adds a single feature to the ordinary sample.
    ebgen::pdf_params streams = ebgen::sample_pdf_params();
    streams.object_streams = true;
    ebgen::pdf_params owner = ebgen::sample_pdf_params();
    owner.owner_password = "owner";
    // The prefix is an index into the name list that the target passes to check_file, taken modulo
    // the list's length. For comic, 2 % 3 picks c.cbt; for pdf, 1 % 2 picks d.bin, so the
    // broken-xref seed is read under a name without the pdf extension. Reordering or extending a
    // target's list changes which name these seeds get.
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
        {"pdf", "hand-written", with_prefix(0, ebgen::hand_written_pdf())},
        {"pdf", "hand-written-crlf", with_prefix(0, ebgen::hand_written_pdf("\r\n"))},
        {"pdf", "incremental-update",
         with_prefix(0, ebgen::with_incremental_update(ebgen::sample_pdf(), "Updated"))},
        {"pdf", "nested-object-streams", with_prefix(0, ebgen::nested_object_streams_pdf(3))},
    };
}

// Ordinary samples and short hand-written inputs, one group per target; the same book is reused
// with different selector bytes where a target takes one.
std::vector<seed> seeds() {
    std::string mobi = ebgen::sample_mobi(false), azw3 = ebgen::sample_mobi(true);
    std::string epub2 = ebgen::sample_epub2(), epub3 = ebgen::sample_epub3();
    std::string fb2 = ebgen::sample_fb2();
    // The memory target uses the byte twice: modulo 5 for the hint, divided by 5 for the answer
    // size. So 7 gives hint 2 (book.mobi) and shift 1, which is 1 << 6 = 64 bytes per answer; 9
    // gives no hint and also 64 bytes; values below 5 leave the answers unlimited. In the rename
    // seeds the NUL is added as a char, since a literal converted to a string stops at its first
    // NUL. The build_name literal is split before the digit 2 because a hex escape would take that
    // digit in.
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
        // The memory target's first byte picks the hint and the callback's
        // answer size.
        {"memory", "epub", with_prefix(0, epub3)},
        {"memory", "fb2", with_prefix(1, fb2)},
        {"memory", "mobi-trickle", with_prefix(7, mobi)},
        {"memory", "azw3", with_prefix(3, azw3)},
        {"memory", "sniff-epub", with_prefix(4, epub2)},
        {"memory", "sniff-fb2-trickle", with_prefix(9, fb2)},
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

// The hostile families, small enough for the fuzzers' size limit: each is a
// shape that once made a scan restart per element, for the fuzzers to vary.
constexpr size_t k_family_size = 2000;

// Both family lists and the spelled manifests land in the epub directory, so the names must differ
// across them.
void add_epub_families(std::vector<seed> &out) {
    for (const auto &[f, name] : ebgen::opf_families())
        out.push_back(
            {"epub", std::string("hostile-") + name, ebgen::hostile_opf_epub(f, k_family_size)});
    // The same size is passed as for the package families above, but to the generator that
    // enlarges the manifest.
    for (const auto &[f, name] : ebgen::manifest_families())
        out.push_back({"epub", std::string("hostile-") + name,
                       ebgen::hostile_manifest_epub(f, k_family_size)});
    using ebgen::algorithm_spelling;
    // The algorithm value stays the same in every round and only the way it is spelled in the
    // manifest changes.
    for (auto spelling : {algorithm_spelling::spaces, algorithm_spelling::line_break,
                          algorithm_spelling::tabs_and_lines, algorithm_spelling::unterminated,
                          algorithm_spelling::no_value, algorithm_spelling::no_gt}) {
        std::string manifest =
            ebgen::spelled_manifest(spelling, "http://www.idpf.org/2008/embedding");
        // The number is the enumerator's value, so reordering the enum renames these seeds.
        std::string name = "spelled-" + std::to_string(static_cast<int>(spelling));
        out.push_back(
            {"epub", name, ebgen::epub_from_documents(ebgen::package_document(""), manifest)});
        // The two documents get opposite utf16_of flags, so one book holds both byte orders and a
        // reader cannot carry the order found in one document over to the other.
        out.push_back(
            {"epub", name + "-utf16",
             ebgen::epub_from_documents(ebgen::utf16_of(ebgen::package_document(""), true),
                                        ebgen::utf16_of(manifest, false))});
    }
    out.push_back({"epub", "long-missing-path", ebgen::epub_with_long_missing_path(300)});
}

// Unlike the epub families, these go to several targets, so each entry must bring its own target's
// framing.
void add_text_families(std::vector<seed> &out) {
    for (const auto &[f, name] : ebgen::fb2_families())
        out.push_back(
            {"fb2", std::string("hostile-") + name, ebgen::hostile_fb2(f, k_family_size)});
    out.push_back({"fb2", "utf16le", ebgen::utf16_of(ebgen::sample_fb2(), false)});
    // Name 0 of the markup target is "t", the element the families use.
    for (const auto &[f, name] : ebgen::markup_families())
        out.push_back({"markup", std::string("hostile-") + name,
                       with_prefix(0, ebgen::hostile_markup(f, k_family_size))});
    out.push_back({"mobi", "hostile-exth", ebgen::mobi_with_exth_records(k_family_size)});
    // The template is ten times the family size, 20000, and sits before the NUL; the list after it
    // is a single book, so the work lies in the template.
    out.push_back({"rename", "hostile-braces",
                   "{title}" + ebgen::unmatched_brace_template(k_family_size * 10) + '\0' +
                       "[{\"title\":\"A\"}]"});
    // The first operand must be a std::string: a literal plus '\0' is pointer arithmetic that adds
    // zero, which would compile and silently lose the separator.
    out.push_back({"rename", "hostile-collisions",
                   std::string("{title}") + '\0' + ebgen::colliding_books_json(200, false)});
    out.push_back({"rename", "latin1-collisions",
                   std::string("") + '\0' + ebgen::colliding_books_json(200, true)});
    // The literal is broken before the digit 1 for the same hex escape reason as in seeds().
    out.push_back({"build_name", "hostile-braces",
                   "A\xFFS\xFF"
                   "1\xFFT\xFF/b\xFF{title}" +
                       ebgen::unmatched_brace_template(k_family_size * 10)});
}

// Joins only the three lists built here; main adds the image and format seeds itself.
std::vector<seed> all_seeds() {
    std::vector<seed> out = seeds();
    add_epub_families(out);
    add_text_families(out);
    return out;
}

} // namespace

// Exits with 2 on wrong usage, 1 when some seed could not be written and 0 otherwise.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUTDIR\n");
        return 2;
    }
    std::string out = argv[1];
    ::mkdir(out.c_str(), 0755);
    // The results of mkdir are not checked because a directory left by an earlier run makes it
    // fail harmlessly; a directory that is really absent shows up as a failed write. Only the last
    // path component is created, so the parent of OUTDIR must exist.
    int rc = 0;
    std::vector<seed> all = all_seeds();
    // The loop keeps the returned vector alive until it ends, so its elements can be moved from.
    for (auto &s : image_seeds())
        all.push_back(std::move(s));
    for (auto &s : format_seeds())
        all.push_back(std::move(s));
    for (const auto &s : all) {
        std::string dir = out + "/" + s.target;
        ::mkdir(dir.c_str(), 0755);
        // One failed write does not stop the rest; rc stays 1 from then on.
        if (!ebgen::write_file(dir + "/" + s.name, s.bytes))
            rc = 1;
    }
    return rc;
}
