// SPDX-License-Identifier: MIT
// Writes collections of small books for the catalogue's tests and benchmark.
//
//   make_collection DIR --books N [--padding BYTES]
//                                   N books (EPUB, FB2, MOBI, AZW3 in turn),
//                                   a hundred per subdirectory d0000, d0001...,
//                                   each BYTES larger than it would be
//   make_collection DIR --planted   duplicates of every kind the catalogue
//                                   finds, and near-misses it must keep apart
//
// Every book of a run has its own seed, title, author and identifiers, so
// only the planted ones are duplicates. The same arguments write the same
// bytes.
#include "epub_gen.h"
#include "fb2_gen.h"
#include "gen_common.h"
#include "mobi_gen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct book {
    std::string file; // relative path; its extension picks the format
    std::string title;
    std::vector<std::string> authors; // FB2: "First|Middle|Last"
    std::string isbn;                 // "" for none
    std::string asin;                 // MOBI/AZW3 only
    uint32_t seed = 1;
    size_t padding = 0; // filler bytes that make a book larger
};

bool ends_with(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// An EPUB with an ISBN: the generator's package document with one more
// dc:identifier before the end of its metadata.
std::string make_epub(const book &b) {
    ebgen::epub_params p;
    p.version = b.seed % 2 ? 2 : 3;
    p.title = b.title;
    p.author = b.authors.empty() ? "" : b.authors[0];
    p.chapters = 1;
    p.seed = b.seed;
    if (b.padding)
        p.extras.push_back(
            {"pad", "pad.txt", "text/plain", "", std::string(b.padding, 'p'), false});
    std::vector<ebgen::zip_member> members = ebgen::epub_members(p);
    for (ebgen::zip_member &m : members) {
        size_t end = m.data.find("</metadata>");
        if (m.name != p.opf_path || end == std::string::npos || b.isbn.empty())
            continue;
        m = ebgen::make_member(
            m.name, m.data.insert(end, "<dc:identifier>urn:isbn:" + b.isbn + "</dc:identifier>\n"));
    }
    return ebgen::build_zip(members);
}

ebgen::fb2_author fb2_name(const std::string &spec) {
    ebgen::fb2_author a;
    size_t one = spec.find('|'), two = spec.rfind('|');
    if (one == std::string::npos)
        return {spec, "", "", ""};
    a.first = spec.substr(0, one);
    a.middle = spec.substr(one + 1, two - one - 1);
    a.last = spec.substr(two + 1);
    return a;
}

std::string make_fb2(const book &b) {
    ebgen::fb2_params p;
    p.title = ebgen::xml_escape(b.title);
    p.authors.clear();
    for (const std::string &a : b.authors)
        p.authors.push_back(fb2_name(a));
    if (!b.isbn.empty())
        p.extra_description = "<publish-info><isbn>" + b.isbn + "</isbn></publish-info>";
    p.body_size = 1024 + b.padding;
    p.seed = b.seed;
    return ebgen::build_fb2(p);
}

std::string make_mobi(const book &b, bool azw3) {
    ebgen::mobi_params p;
    p.db_name = b.title.substr(0, 31);
    p.full_name = b.title;
    p.author = b.authors.empty() ? "" : b.authors[0];
    p.asin = b.asin;
    if (azw3) {
        p.mobi_type = 248;
        p.file_version = 8;
        p.header_length = 264;
    }
    for (size_t i = 1; i < b.authors.size(); ++i)
        p.extra_exth.push_back({100, b.authors[i], {}});
    if (!b.isbn.empty())
        p.extra_exth.push_back({104, b.isbn, {}});
    p.text_size = 4096 + b.padding;
    p.seed = b.seed;
    return ebgen::build_mobi(p);
}

std::string make_book(const book &b) {
    if (ends_with(b.file, ".epub"))
        return make_epub(b);
    if (ends_with(b.file, ".fb2"))
        return make_fb2(b);
    return make_mobi(b, ends_with(b.file, ".azw3"));
}

bool write_book(const std::string &dir, const book &b) {
    std::string path = dir + "/" + b.file;
    std::error_code ignored; // a failure shows when the book is written
    std::filesystem::create_directories(path.substr(0, path.rfind('/')), ignored);
    if (ebgen::write_file(path, make_book(b)))
        return true;
    std::fprintf(stderr, "make_collection: cannot write %s\n", path.c_str());
    return false;
}

const char *const first_names[] = {"Anna",  "Boris",  "Clara",  "David", "Elena", "Frank",
                                   "Greta", "Henrik", "Ingrid", "Jonas", "Katja", "Lucas"};
const char *const last_names[] = {"Abbott",  "Brandt", "Castell",  "Dunmore", "Eckhart",
                                  "Fenwick", "Gallo",  "Hartmann", "Ivanova", "Jansen"};
const char *const extensions[] = {"epub", "fb2", "mobi", "azw3"};

// Book i of a plain collection: a title and an author no other book has.
book plain_book(size_t i, size_t padding) {
    book b;
    b.padding = padding;
    char file[64];
    std::snprintf(file, sizeof file, "d%04zu/book-%06zu.%s", i / 100, i, extensions[i % 4]);
    b.file = file;
    b.title = "Volume " + std::to_string(i) + " of the Archive";
    std::string first = first_names[i % 12], last = last_names[(i / 12) % 10];
    std::string surname = last + std::to_string(i);
    b.authors = {ends_with(b.file, ".fb2") ? first + "||" + surname : first + " " + surname};
    b.seed = static_cast<uint32_t>(i + 1);
    if (!ends_with(b.file, ".epub") && !ends_with(b.file, ".fb2")) {
        std::string digits = std::to_string(i % 100000000);
        b.asin = "B0" + std::string(8 - digits.size(), '0') + digits;
    }
    return b;
}

} // namespace

// The planted books (their names say what each one is for).
std::vector<book> planted_books();

int main(int argc, char **argv) {
    const bool padded = argc == 6 && std::strcmp(argv[4], "--padding") == 0;
    if (argc < 3 || (std::strcmp(argv[2], "--planted") != 0 &&
                     (std::strcmp(argv[2], "--books") != 0 || (argc != 4 && !padded)))) {
        std::fprintf(stderr,
                     "usage: make_collection DIR --books N [--padding BYTES] | DIR --planted\n");
        return 2;
    }
    std::string dir = argv[1];
    int failed = 0;
    if (std::strcmp(argv[2], "--planted") == 0) {
        for (const book &b : planted_books())
            failed |= !write_book(dir, b);
        return failed;
    }
    size_t n = std::strtoul(argv[3], nullptr, 10);
    size_t padding = padded ? std::strtoul(argv[5], nullptr, 10) : 0;
    for (size_t i = 0; i < n; ++i)
        failed |= !write_book(dir, plain_book(i, padding));
    return failed;
}

std::vector<book> planted_books() {
    const std::string isbn13 = "978-0-306-40615-7", isbn10 = "0-306-40615-2";
    return {
        // content: a book and a byte-for-byte copy; a rebuild that differs.
        {"content/original.epub", "Winter Orchard", {"Anna Abbott"}, "", "", 900101, 0},
        {"content/copy-of-original.epub", "Winter Orchard", {"Anna Abbott"}, "", "", 900101, 0},
        // isbn: one ISBN written as ISBN-13 and ISBN-10; one ASIN twice.
        {"edition/isbn13.epub", "The Glass Bridge", {"Boris Brandt"}, isbn13, "", 900201, 0},
        {"edition/isbn10.fb2", "Glass Bridge, Collected", {"Boris||Brandt"}, isbn10, "", 900202, 0},
        {"edition/asin.mobi", "Salt Road", {"Clara Castell"}, "", "B00PLANTED", 900203, 0},
        {"edition/asin.azw3", "Salt Road Redux", {"Clara Castell"}, "", "B00PLANTED", 900204, 0},
        // Near-misses: another ISBN, the ISBN with a wrong check digit,
        // another ASIN.
        {"edition/other-isbn.epub",
         "Paper Kingdom",
         {"Dora Dunmore"},
         "978-0-306-40616-4",
         "",
         205,
         0},
        {"edition/bad-check.mobi", "Iron Garden", {"Emil Eckhart"}, "9780306406158", "", 900206, 0},
        {"edition/other-asin.azw3", "Quiet Tower", {"Fay Fenwick"}, "", "B00PLANTEE", 900207, 0},
        // title-author: case, accents, articles, punctuation, "Last, First".
        {"work/hobbit.epub", "The Hobbit", {"J.R.R. Tolkien"}, "", "", 900301, 0},
        {"work/hobbit.fb2", "HOBBIT", {"J.|R.|R. Tolkien"}, "", "", 900302, 0},
        {"work/hobbit.mobi", "Hobbit, The", {"Tolkien, J. R. R."}, "", "", 900303, 20000},
        {"work/miserables.epub", "Les Misérables", {"Victor Hugo"}, "", "", 900304, 0},
        {"work/miserables-large.epub", "LES MISERABLES!", {"Hugo, Victor"}, "", "", 900305, 30000},
        {"work/miserables.azw3", "Les misérables", {"Victor Hugo"}, "", "", 900306, 60000},
        // Near-misses: another author, another volume, a longer title.
        {"work/hobbit-other-author.epub", "The Hobbit", {"Jane Tolkien"}, "", "", 900310, 0},
        {"work/hobbit-2.epub", "The Hobbit 2", {"J.R.R. Tolkien"}, "", "", 900311, 0},
        {"work/hobbits.fb2", "The Hobbits", {"J.|R.|R. Tolkien"}, "", "", 900312, 0},
        {"work/victor-hugo.epub", "Misery", {"Victor Hugo"}, "", "", 900313, 0},
    };
}
