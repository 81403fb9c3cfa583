// SPDX-License-Identifier: MIT
// Writes a collection of small books (a few KB, with a tiny cover) for the collection benchmark:
// EPUB 2, EPUB 3, FB2, MOBI and AZW3 in turn, each with its own title, author and series number,
// spread over folders of 1,000 books.
//
//   make_collection OUT_DIR COUNT [--large]
//
// --large gives each book about 2 MB of text instead (for the bytes that a
// remote read fetches against the size of the file).
#include "epub_gen.h"
#include "fb2_gen.h"
#include "gen_common.h"
#include "mobi_gen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

std::string book(size_t i, bool large, std::string &ext) {
    constexpr size_t k_large = size_t{2} << 20;
    const std::string title = "Volume " + std::to_string(i);
    const std::string author = "Author " + std::to_string(i % 997);
    const std::string index = std::to_string(i % 40 + 1);
    switch (i % 5) {
    case 0:
    case 1: {
        ebgen::epub_params p = i % 5 ? ebgen::sample_epub3_params() : ebgen::sample_epub2_params();
        p.title = title;
        p.author = author;
        p.series_index = index;
        p.cover = ebgen::tiny_jpeg(static_cast<uint32_t>(i));
        p.target_size = large ? k_large : 0;
        ext = "epub";
        return ebgen::build_epub(p);
    }
    case 2: {
        ebgen::fb2_params p = ebgen::sample_fb2_params();
        p.title = title;
        p.authors = {{"Ann", "", author, ""}};
        p.sequence_number = index;
        p.cover.clear(); // keeps the FB2 books small
        p.binaries.clear();
        p.body_size = large ? k_large : 4096;
        ext = "fb2";
        return ebgen::build_fb2(p);
    }
    default: {
        ebgen::mobi_params p = ebgen::sample_mobi_params(i % 5 == 4);
        p.full_name = title;
        p.author = author;
        p.text_size = large ? k_large : 8 * 1024;
        ext = i % 5 == 4 ? "azw3" : "mobi";
        return ebgen::build_mobi(p);
    }
    }
}

} // namespace

int main(int argc, char **argv) {
    const bool large = argc == 4 && std::strcmp(argv[3], "--large") == 0;
    if (argc != 3 && !large) {
        std::fprintf(stderr, "usage: make_collection OUT_DIR COUNT [--large]\n");
        return 2;
    }
    const std::string out = argv[1];
    const size_t count = std::strtoull(argv[2], nullptr, 10);
    ::mkdir(out.c_str(), 0755);
    for (size_t i = 0; i < count; ++i) {
        const std::string dir = out + "/" + std::to_string(i / 1000);
        if (i % 1000 == 0)
            ::mkdir(dir.c_str(), 0755);
        std::string ext;
        const std::string bytes = book(i, large, ext);
        if (!ebgen::write_file(dir + "/book-" + std::to_string(i) + "." + ext, bytes)) {
            std::fprintf(stderr, "make_collection: cannot write %s\n", dir.c_str());
            return 1;
        }
    }
    return 0;
}
