// SPDX-License-Identifier: MIT
#include "comic_gen.h"
#include "fb2_gen.h"
#include "gen_common.h"
#include "rar_gen.h"
#include "zip_gen.h"

namespace ebgen {

namespace {

// Makes one list of comic members and packs it with four different writers, so the CBZ, CBR, CB7
// and CBT samples hold the same names and bytes. sample_comic_files builds the list, and each
// packer only converts it to what its writer takes. The metadata text is constant: its PageCount
// stays 3 whatever number of pages is asked for. A zipped FB2 book is made separately from
// sample_fb2.
const char k_comic_info[] = R"(<?xml version="1.0"?>
<ComicInfo>
  <Title>The Deep</Title><Series>Tides</Series><Number>2</Number><Count>6</Count>
  <Volume>1</Volume><Summary>Down &amp; under.</Summary><Year>2021</Year><Month>3</Month>
  <Writer>Ann Lee, Bo Ray</Writer><Penciller>Cy Day</Penciller><Inker>Di Ink</Inker>
  <Colorist>Ed Hue</Colorist><Letterer>Fi Font</Letterer><CoverArtist>Gu Art</CoverArtist>
  <Editor>Ha Ed</Editor><Translator>Io Tr</Translator><Publisher>Wave Press</Publisher>
  <Imprint>Undertow</Imprint><Genre>Adventure, Sea</Genre><Tags>ships,storms</Tags>
  <Web>https://example.org/deep</Web><PageCount>3</PageCount><LanguageISO>pt-BR</LanguageISO>
  <GTIN>978-0-306-40615-7</GTIN><Manga>YesAndRightToLeft</Manga><AgeRating>Teen</AgeRating>
  <Pages><Page Image="0" Type="Story"/><Page Image="1" Type="FrontCover"/></Pages>
</ComicInfo>)";

} // namespace

std::vector<archive_file> sample_comic_files(int pages, size_t page_bytes) {
    std::vector<archive_file> files;
    // Counts down, so the last page comes first in the archive. With 10 pages or more, plain byte
    // order fails too, as it puts page10.jpg before page2.jpg.
    for (int i = pages; i >= 1; --i) {
        std::string page = tiny_jpeg(static_cast<uint32_t>(i));
        // An unpadded page has 322 bytes, so page_bytes of 1000 inserts 678 and anything up to 322
        // changes nothing. The filler is never 0xFF, so it cannot form a JPEG marker.
        if (page.size() < page_bytes)
            page.insert(page.size() - 2, page_bytes - page.size(), '\x5a'); // before EOI
        files.push_back({"page" + std::to_string(i) + ".jpg", page});
    }
    files.push_back({"__MACOSX/._page1.jpg", "resource fork"});
    files.push_back({"notes.txt", "not a page"});
    files.push_back({"ComicInfo.xml", k_comic_info});
    return files;
}

std::string sample_cbz(int pages, size_t page_bytes) {
    std::vector<zip_member> members;
    for (const archive_file &f : sample_comic_files(pages, page_bytes))
        members.push_back(make_member(f.name, f.data));
    return build_zip(members);
}

std::string sample_cbr(int pages, size_t page_bytes) {
    std::vector<rar_file> files;
    for (const archive_file &f : sample_comic_files(pages, page_bytes))
        files.push_back({f.name, f.data});
    return build_rar4(files);
}

std::string sample_cb7(int pages, size_t page_bytes) {
    // No password is passed, and a failure in libarchive comes back as an empty string.
    return libarchive_archive(archive_kind::seven_zip, sample_comic_files(pages, page_bytes));
}

std::string sample_cbt(int pages, size_t page_bytes) {
    return libarchive_archive(archive_kind::tar, sample_comic_files(pages, page_bytes));
}

std::string sample_fb2_zip() {
    return build_zip({make_member("book.fb2", sample_fb2())});
}

} // namespace ebgen
