// SPDX-License-Identifier: MIT
// Comic archives: CBZ through our own ZIP reader, CBR, CB7 and CBT through
// libarchive; ComicInfo.xml into the full record, the cover page chosen and
// its bytes delivered, password-protected archives reported as such.
#include "archive_gen.h"
#include "gen_common.h"
#include "images.h"
#include "rar_gen.h"
#include "record_probe.h"
#include "zip_gen.h"

#include <functional>

using namespace testutil;

namespace {

// The expectations in k_full_comic and full_comic are worked out from this record, so a change
// here needs one there. Image="1" counts pages from zero in natural order: page1.png is 0 and
// page2.jpg is 1, so the cover is page2.jpg and not the first page. There is a Year and a Month
// but no Day, which gives the date "2021-03" with month precision.
const char k_comic_info[] = R"(<?xml version="1.0"?>
<ComicInfo xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <Title>The Deep</Title>
  <Series>Tides</Series>
  <Number>2</Number>
  <Count>6</Count>
  <Volume>1</Volume>
  <Summary>Down &amp; under.</Summary>
  <Year>2021</Year>
  <Month>3</Month>
  <Writer>Ann Lee, Bo Ray</Writer>
  <Penciller>Cy Day</Penciller>
  <Inker>Di Ink</Inker>
  <Colorist>Ed Hue</Colorist>
  <Letterer>Fi Font</Letterer>
  <CoverArtist>Gu Art</CoverArtist>
  <Editor>Ha Ed</Editor>
  <Translator>Io Tr</Translator>
  <Publisher>Wave Press</Publisher>
  <Imprint>Undertow</Imprint>
  <Genre>Adventure, Sea</Genre>
  <Tags>ships,storms</Tags>
  <Web>https://example.org/deep</Web>
  <PageCount>3</PageCount>
  <LanguageISO>pt-BR</LanguageISO>
  <GTIN>978-0-306-40615-7</GTIN>
  <Manga>YesAndRightToLeft</Manga>
  <AgeRating>Teen</AgeRating>
  <Pages>
    <Page Image="0" Type="Story"/>
    <Page Image="1" Type="FrontCover"/>
  </Pages>
</ComicInfo>)";

// Pages whose natural order is page1, page2, page10, with members a reader
// must pass by.
std::vector<ebgen::archive_file> comic_files(bool comic_info = true) {
    // Three of these members count as pages. The __MACOSX entry, the name that starts with a dot
    // and the text file must be left out, or "pages" would no longer be 3. Plain string order
    // would give page1.png, page10.jpg, page2.jpg, and Image="1" would then pick page10.jpg.
    std::vector<ebgen::archive_file> files = {
        {"page10.jpg", ebgen::tiny_jpeg(10)}, {"page2.jpg", ebgen::tiny_jpeg(2)},
        {"page1.png", ebgen::tiny_png(1)},    {"__MACOSX/._page0.jpg", "resource fork"},
        {".thumb.jpg", ebgen::tiny_jpeg(99)}, {"notes.txt", "not a page"},
    };
    // The record goes in after all the pages, so a reader cannot count on meeting it first. Left
    // out, the same pages serve the cases that use k_bare_comic.
    if (comic_info)
        files.push_back({"ComicInfo.xml", k_comic_info});
    return files;
}

std::string own_zip(const std::vector<ebgen::archive_file> &files) {
    std::vector<ebgen::zip_member> members;
    for (const ebgen::archive_file &f : files)
        members.push_back(ebgen::make_member(f.name, f.data));
    return ebgen::build_zip(members);
}

// The encrypted flag is set on each member alike, ComicInfo.xml included, so an encrypted archive
// offers no plain member to fall back on.
std::string own_rar(const std::vector<ebgen::archive_file> &files, bool encrypted = false) {
    std::vector<ebgen::rar_file> rar;
    for (const ebgen::archive_file &f : files)
        rar.push_back({f.name, f.data, encrypted});
    return ebgen::build_rar4(rar);
}

// Writes the same members as own_zip and own_rar are given, so one set of expectations holds for
// each container and a difference points at the reader.
std::string written_by(ebgen::archive_kind kind, bool comic_info = true) {
    return ebgen::libarchive_archive(kind, comic_files(comic_info));
}

// Each entry pairs a path into the JSON record with the JSON text expected there, so strings keep
// their own quotes and null stands bare. The two writers take contributors 0 and 1, which puts the
// penciller at 2. Genre comes before Tags in the subjects: Adventure 0, Sea 1, ships 2, storms 3.
const std::vector<expectation> k_full_comic = {
    {"/title", R"("The Deep")"},
    {"/authors", R"(["Ann Lee","Bo Ray"])"},
    {"/contributors/2",
     R"({"name":"Cy Day","file_as":null,"roles":["art"],"display_seq":null,"source":"ComicInfo/Penciller"})"},
    {"/contributors/3/roles", R"(["ink"])"},
    {"/contributors/4/roles", R"(["clr"])"},
    {"/contributors/5/roles", R"(["ltr"])"},
    {"/contributors/6/roles", R"(["cov"])"},
    {"/contributors/7/roles", R"(["edt"])"},
    {"/contributors/8/roles", R"(["trl"])"},
    {"/series",
     R"([{"name":"Tides","index":"2","number":2,"type":"series","parent":null,"source":"ComicInfo/Series"}])"},
    {"/languages/0/bcp47", R"("pt-BR")"},
    {"/identifiers/0",
     R"({"scheme":"isbn","scheme_raw":null,"value":"9780306406157","raw":"978-0-306-40615-7","valid":true,"unique":false,"source":"ComicInfo/GTIN"})"},
    {"/isbn", R"("9780306406157")"},
    {"/publisher", R"("Wave Press")"},
    {"/published",
     R"({"raw":"2021-03","iso":"2021-03","precision":"month","event":"publication","source":"ComicInfo/Year"})"},
    {"/description/text", R"("Down & under.")"},
    {"/subjects/0/text", R"("Adventure")"},
    {"/subjects/3/text", R"("storms")"},
    {"/keywords", R"("ships,storms")"},
    {"/page_progression", R"("rtl")"},
    {"/cover/declared", R"(true)"},
    {"/cover/source", R"("comicinfo-frontcover")"},
    {"/cover/ref", R"("page2.jpg")"},
    {"/cover/media_type", R"("image/jpeg")"},
    {"/epub", "null"},
    {"/pdf", "null"},
};

// Adds the two entries that depend on the container to a copy of k_full_comic. The format names
// the kind of comic and the archive its container: "cb7" goes with "7z", "cbt" with "tar".
std::vector<expectation> full_comic(const char *format, const char *archive) {
    std::vector<expectation> e = k_full_comic;
    e.push_back({"/format", std::string("\"") + format + "\""});
    // The whole object is compared, so a member added to "comic" in the record has to be added
    // here too. "pages" is what the archive holds and "page_count" what ComicInfo.xml states; both
    // are 3 here. series_count and volume are strings, not numbers.
    e.push_back(
        {"/comic",
         std::string(R"({"archive":")") + archive +
             R"(","pages":3,"page_count":3,"comic_info":true,"series_count":"6","volume":"1","imprint":"Undertow","manga":"YesAndRightToLeft","age_rating":"Teen","web":"https://example.org/deep"})"});
    return e;
}

// A comic without ComicInfo.xml has no title and no authors, yet its cover still counts as
// declared, with the first page in natural order as its source. The NoPages case shows when
// "declared" turns false.
const std::vector<expectation> k_bare_comic = {
    {"/title", "null"},
    {"/authors", "[]"},
    {"/cover/declared", R"(true)"},
    {"/cover/source", R"("first-page")"},
    {"/cover/ref", R"("page1.png")"},
    {"/cover/media_type", R"("image/png")"},
    {"/comic/comic_info", "false"},
    {"/comic/pages", "3"},
};

// The name becomes part of the test's name, so it must be unique in the suite and use only
// letters, digits and underscores. The extension of file is part of the case, since several cases
// give an archive a name that does not match it.
struct comic_case {
    const char *name;
    std::string file;
    // Built when the test runs and not when the table is made, so a writer that fails shows up in
    // its own case.
    std::function<std::string()> build;
    std::vector<expectation> expect;
    // Compared in full even though a record came back. Left empty, it demands that reading gave no
    // message at all; the password cases expect a record and a message together.
    std::string message = "";
    // Empty means that the cover bytes are not looked at, which does not claim that there is no
    // cover.
    std::string cover = ""; // the cover bytes ebook_cover delivers
};

class ComicReads : public testing::TestWithParam<comic_case> {};

TEST_P(ComicReads, RecordAndCover) {
    const comic_case &c = GetParam();
    std::string bytes = c.build();
    // An empty string would mean that the writer failed, which should not be mistaken for a
    // reader's fault.
    ASSERT_FALSE(bytes.empty());
    std::string message;
    std::optional<std::string> text = record_of(c.file, bytes, message);
    ASSERT_TRUE(text) << message;
    // Only the listed paths are checked, so a case can name just the fields it is about.
    expect_record(*text, c.expect);
    EXPECT_EQ(message, c.message);
    if (c.cover.empty())
        return;
    // The cover is read through the public C call, which takes a path, so the same bytes are
    // written to a file of their own under the same name.
    temp_dir d;
    size_t len = 0;
    char mime[64];
    unsigned char *cover = ebook_cover(d.write(c.file, bytes).c_str(), &len, mime, sizeof mime);
    ASSERT_TRUE(cover) << last_error();
    // The length has to be passed on, because image bytes may hold zeros and a plain C string
    // would end at the first one.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cover), len), c.cover);
    // The caller owns the buffer that ebook_cover returns and gives it back through the library's
    // own call, not through free or delete.
    ebook_free_string(reinterpret_cast<char *>(cover));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ComicReads,
    testing::Values(
        comic_case{"CbzOwnZip", "c.cbz", [] { return own_zip(comic_files()); },
                   full_comic("cbz", "zip"), "", ebgen::tiny_jpeg(2)},
        comic_case{"CbzByLibarchive", "c.cbz", [] { return written_by(ebgen::archive_kind::zip); },
                   full_comic("cbz", "zip"), "", ebgen::tiny_jpeg(2)},
        comic_case{"Cb7ByLibarchive", "c.cb7",
                   [] { return written_by(ebgen::archive_kind::seven_zip); },
                   full_comic("cb7", "7z"), "", ebgen::tiny_jpeg(2)},
        comic_case{"CbtByLibarchive", "c.cbt", [] { return written_by(ebgen::archive_kind::tar); },
                   full_comic("cbt", "tar"), "", ebgen::tiny_jpeg(2)},
        comic_case{"CbrOwnRar", "c.cbr", [] { return own_rar(comic_files()); },
                   full_comic("cbr", "rar"), "", ebgen::tiny_jpeg(2)},
        comic_case{"CbzWithoutComicInfo", "c.cbz", [] { return own_zip(comic_files(false)); },
                   k_bare_comic, "", ebgen::tiny_png(1)},
        comic_case{"CbrWithoutComicInfo", "c.cbr", [] { return own_rar(comic_files(false)); },
                   k_bare_comic, "", ebgen::tiny_png(1)},
        comic_case{"Cb7WithoutComicInfo", "c.cb7",
                   [] { return written_by(ebgen::archive_kind::seven_zip, false); }, k_bare_comic,
                   "", ebgen::tiny_png(1)},
        comic_case{"ZipNamedCbr",
                   "c.cbr",
                   [] { return own_zip(comic_files()); },
                   {{"/format", R"("cbz")"}, {"/comic/archive", R"("zip")"}}},
        comic_case{"SniffedZip",
                   "c.bin",
                   [] { return own_zip(comic_files()); },
                   {{"/format", R"("cbz")"}, {"/title", R"("The Deep")"}}},
        comic_case{"SniffedRar",
                   "c.bin",
                   [] { return own_rar(comic_files()); },
                   {{"/format", R"("cbr")"}}},
        comic_case{
            "NoPages",
            "c.cbz",
            [] {
                // With no image in the archive the title is still read, and the cover is reported
                // as not declared. This is no error: the message must stay empty.
                return own_zip({{"ComicInfo.xml", "<ComicInfo><Title>Empty</Title></ComicInfo>"}});
            },
            {{"/title", R"("Empty")"}, {"/cover/declared", "false"}, {"/comic/pages", "0"}}},
        comic_case{
            "FrontCoverOutOfRange",
            "c.cbz",
            [] {
                // The only page has index 0, so Image="7" points at nothing. The reader has to
                // fall back to the first page and say so in "source", not fail or leave the cover
                // out.
                return own_zip(
                    {{"a.jpg", ebgen::tiny_jpeg(5)},
                     {"ComicInfo.xml",
                      R"(<ComicInfo><Pages><Page Image="7" Type="FrontCover"/></Pages></ComicInfo>)"}});
            },
            {{"/cover/source", R"("first-page")"}, {"/cover/ref", R"("a.jpg")"}},
            "",
            ebgen::tiny_jpeg(5)},
        comic_case{"OtherGtinAndPartialDate",
                   "c.cbz",
                   [] {
                       // A GTIN that does not begin with 978 or 979 is no ISBN, so it keeps the
                       // scheme "gtin" and "/isbn" stays null. The Day without a Month cannot be
                       // placed, which leaves the date at "1999". Manga "No" gives no reading
                       // direction, where "YesAndRightToLeft" gave "rtl".
                       return own_zip(
                           {{"a.jpg", ebgen::tiny_jpeg(5)},
                            {"ComicInfo.xml", "<ComicInfo><GTIN>0012345678905</GTIN><Year>1999</"
                                              "Year><Day>4</Day><Manga>No</Manga></ComicInfo>"}});
                   },
                   {{"/identifiers/0/scheme", R"("gtin")"},
                    {"/isbn", "null"},
                    {"/published/iso", R"("1999")"},
                    {"/page_progression", "null"}}},
        comic_case{"BadIsbnCheck",
                   "c.cbz",
                   [] {
                       // The digits 978030640615 weighted 1, 3, 1, 3 and so on add up to 93, so
                       // the check digit must be 7. With 8 the identifier is kept but marked
                       // invalid, and it must not reach "/isbn". The page holds a single "x", as
                       // its content does not matter here.
                       return own_zip({{"a.jpg", "x"},
                                       {"ComicInfo.xml",
                                        "<ComicInfo><GTIN>9780306406158</GTIN></ComicInfo>"}});
                   },
                   {{"/identifiers/0/valid", "false"}, {"/isbn", "null"}}},
        comic_case{
            "BrokenComicInfo",
            "c.cbz",
            [] {
                // The XML ends inside Title with nothing closed. What was read up to there is
                // kept, and comic_info still says that the member was present.
                return own_zip({{"a.jpg", "x"}, {"ComicInfo.xml", "<ComicInfo><Title>Half"}});
            },
            {{"/title", R"("Half")"}, {"/comic/comic_info", "true"}}},
        comic_case{"EncryptedCbz",
                   "c.cbz",
                   [] {
                       // The flag has to be set before build_zip runs, since that call turns the
                       // members into the archive's bytes.
                       std::vector<ebgen::zip_member> m = {ebgen::make_member("a.jpg", "x")};
                       m[0].encrypted_flag = true;
                       return ebgen::build_zip(m);
                   },
                   {{"/drm", "true"}, {"/format", R"("cbz")"}},
                   "password-protected comic archive; will not decrypt"},
        comic_case{"PasswordZipAsCbz",
                   "c.cbz",
                   [] {
                       // This archive comes from libarchive with a password, unlike the member
                       // above that is only flagged by hand. The expected message is the same for
                       // both.
                       return ebgen::libarchive_archive(ebgen::archive_kind::zip, comic_files(),
                                                        "secret");
                   },
                   {{"/drm", "true"}},
                   "password-protected comic archive; will not decrypt"},
        comic_case{"PasswordZipAsCbr",
                   "c.cbr",
                   [] {
                       // The same archive as in the case before under the other extension: record
                       // and message must not depend on the name it arrives with.
                       return ebgen::libarchive_archive(ebgen::archive_kind::zip, comic_files(),
                                                        "secret");
                   },
                   {{"/drm", "true"}},
                   "password-protected comic archive; will not decrypt"},
        comic_case{"EncryptedRar",
                   "c.cbr",
                   [] { return own_rar(comic_files(), true); },
                   {{"/drm", "true"}, {"/format", R"("cbr")"}},
                   "password-protected comic archive; will not decrypt"}),
    [](const testing::TestParamInfo<comic_case> &i) { return std::string(i.param.name); });

// A case here expects no record at all, unlike the password cases above, which get a record along
// with their message.
struct broken_comic {
    const char *name;
    std::string file;
    std::function<std::string()> build;
    // Only the beginning is given, because what follows may be a reason worded by the library
    // underneath.
    std::string message_start;
};

class ComicRefused : public testing::TestWithParam<broken_comic> {};

TEST_P(ComicRefused, ClearMessage) {
    const broken_comic &c = GetParam();
    std::string message;
    EXPECT_FALSE(record_of(c.file, c.build(), message));
    // Taking a prefix of the message is fine when the message is shorter than expected: substr
    // then returns what there is and the comparison fails. The full message is printed on failure,
    // as the prefix alone would hide the reason.
    EXPECT_EQ(message.substr(0, c.message_start.size()), c.message_start) << message;
}

// The min keeps resize from growing the string, which would pad it with zero bytes and turn a cut
// archive into one with a tail.
std::string cut(std::string s, size_t n) {
    s.resize(std::min(n, s.size()));
    return s;
}

// The lengths are chosen by format. A ZIP archive keeps its directory at the end, so 300 bytes
// lose it and the file is no archive at all. RAR and tar are read from the front, so their cuts
// are noticed only later and reported as damage. 700 bytes of tar end 188 bytes into the second
// 512-byte block.
INSTANTIATE_TEST_SUITE_P(
    Archives, ComicRefused,
    testing::Values(broken_comic{"CbzTruncated", "c.cbz",
                                 [] { return cut(own_zip(comic_files()), 300); },
                                 "not a valid ZIP archive"},
                    broken_comic{"CbzGarbage", "c.cbz", [] { return std::string(100, 'x'); },
                                 "not a valid ZIP archive"},
                    broken_comic{"CbrGarbage", "c.cbr", [] { return std::string(100, 'x'); },
                                 "not a comic archive libarchive can open"},
                    broken_comic{"CbrTruncated", "c.cbr",
                                 [] { return cut(own_rar(comic_files()), 120); },
                                 "damaged comic archive"},
                    broken_comic{"Cb7Truncated", "c.cb7",
                                 [] {
                                     // A 7z archive starts with a short header that points to the
                                     // main one at the end. Dropping 40 bytes leaves the start
                                     // intact and breaks what it points to.
                                     auto s = written_by(ebgen::archive_kind::seven_zip);
                                     return cut(s, s.size() - 40);
                                 },
                                 "damaged comic archive"},
                    // libarchive fails on a 7z archive cut in half without
                    // a reason: the message says so rather than "unknown".
                    broken_comic{"Cb7CutInHalf", "c.cb7",
                                 [] {
                                     auto s = written_by(ebgen::archive_kind::seven_zip);
                                     return cut(s, s.size() / 2);
                                 },
                                 "damaged comic archive (libarchive gives no reason)"},
                    broken_comic{"CbtTruncated", "c.cbt",
                                 [] { return cut(written_by(ebgen::archive_kind::tar), 700); },
                                 "damaged comic archive"},
                    broken_comic{"CbrBadHeaderCrc", "c.cbr",
                                 [] {
                                     std::string s = own_rar(comic_files());
                                     // In the usual RAR4 layout the signature takes 7 bytes and
                                     // the archive header 13, so byte 20 is the first of the next
                                     // header, where its checksum is stored. Changing it makes the
                                     // checksum disagree with a header that is otherwise
                                     // untouched.
                                     s[20] ^= 0x55;
                                     return s;
                                 },
                                 "damaged comic archive"}),
    [](const testing::TestParamInfo<broken_comic> &i) { return std::string(i.param.name); });

// ebook_info sniffs an unknown extension as it always did: a ZIP archive is
// taken for an EPUB, a RAR archive for nothing it reads.
TEST(ComicReach, BookObjectOperationsLeaveComicsAlone) {
    temp_dir d;
    std::string cbz = d.write("c.cbz", own_zip(comic_files()));
    EXPECT_FALSE(info(cbz));
    // The message is the EPUB reader's own complaint, which shows the path the comic took through
    // ebook_info.
    EXPECT_EQ(last_error(), "missing META-INF/container.xml");
    std::string cbr = d.write("c.cbr", own_rar(comic_files()));
    EXPECT_FALSE(info(cbr));
    EXPECT_EQ(last_error(), "unsupported ebook format: " + cbr);
    // Writing a cover to a file is refused as well, although ebook_cover delivers the cover of the
    // same kind of archive in ComicReads.
    EXPECT_EQ(ebook_extract_cover(cbr.c_str(), (d.path() + "/out").c_str()), -1);
}

} // namespace

namespace {

// Every archive kind the readers take, each written by the project's own
// writer or by libarchive's.
enum class comic_kind { own_zip, libarchive_zip, seven_zip, tar, own_rar };

// The kind picks the writer and the file picks the extension. The two ZIP writers share "c.cbz",
// so they differ in nothing but the bytes written.
struct kind_case {
    const char *name;
    comic_kind kind;
    const char *file;
};

std::string comic_of(comic_kind kind, const std::vector<ebgen::archive_file> &files) {
    switch (kind) {
    case comic_kind::own_zip:
        return own_zip(files);
    case comic_kind::libarchive_zip:
        return ebgen::libarchive_archive(ebgen::archive_kind::zip, files);
    case comic_kind::seven_zip:
        return ebgen::libarchive_archive(ebgen::archive_kind::seven_zip, files);
    case comic_kind::tar:
        return ebgen::libarchive_archive(ebgen::archive_kind::tar, files);
    case comic_kind::own_rar:
        return own_rar(files);
    }
    // Reached only by a value outside the enum. The empty string then trips the check in
    // expect_cover.
    return {};
}

std::string picture(ebgen::picture_format format, int width, int height) {
    return ebgen::make_picture(ebgen::picture_of(format, width, height));
}

// Pages listed against their natural order, so that the first page in that
// order is listed last.
std::vector<ebgen::archive_file> sized_pages() {
    // Each page has its own size, and one has its own type, so width and height alone tell which
    // page was taken: 60 x 90 is page1.jpg, 48 x 64 is page2.png and 30 x 20 is page10.jpg.
    return {{"page10.jpg", picture(ebgen::picture_format::jpeg, 30, 20)},
            {"page2.png", picture(ebgen::picture_format::png, 48, 64)},
            {"page1.jpg", picture(ebgen::picture_format::jpeg, 60, 90)}};
}

// Index 1 is page2.png when used with sized_pages. Any list passed in needs at least two pages, or
// the index falls out of range and the first page is taken.
std::vector<ebgen::archive_file> with_front_cover(std::vector<ebgen::archive_file> files) {
    files.push_back(
        {"ComicInfo.xml",
         R"(<ComicInfo><Pages><Page Image="1" Type="FrontCover"/></Pages></ComicInfo>)"});
    return files;
}

// The cover page is looked into for its real type and size, whatever the
// archive and however the cover was chosen.
class ComicCoverFacts : public testing::TestWithParam<kind_case> {
  protected:
    // An ASSERT here leaves only this helper and not the test that called it. The tests call it as
    // their last step, so nothing runs on after a failure.
    void expect_cover(const std::vector<ebgen::archive_file> &files,
                      const std::vector<expectation> &expect) {
        std::string bytes = comic_of(GetParam().kind, files);
        ASSERT_FALSE(bytes.empty());
        std::string message;
        std::optional<std::string> text = record_of(GetParam().file, bytes, message);
        ASSERT_TRUE(text) << message;
        EXPECT_EQ(message, "");
        expect_record(*text, expect);
    }
};

TEST_P(ComicCoverFacts, FirstPageInNaturalOrder) {
    expect_cover(sized_pages(), {{"/cover/source", R"("first-page")"},
                                 {"/cover/ref", R"("page1.jpg")"},
                                 {"/cover/type", R"("image/jpeg")"},
                                 {"/cover/width", "60"},
                                 {"/cover/height", "90"}});
}

TEST_P(ComicCoverFacts, PageComicInfoMarks) {
    expect_cover(with_front_cover(sized_pages()), {{"/cover/source", R"("comicinfo-frontcover")"},
                                                   {"/cover/ref", R"("page2.png")"},
                                                   {"/cover/type", R"("image/png")"},
                                                   {"/cover/width", "48"},
                                                   {"/cover/height", "64"}});
}

TEST_P(ComicCoverFacts, TypeFromTheBytesNotTheName) {
    // media_type follows the file name and stays image/jpeg, while type is read from the bytes and
    // says image/png. Both are kept in the record, so neither may overwrite the other.
    expect_cover({{"a.jpg", picture(ebgen::picture_format::png, 8, 4)}},
                 {{"/cover/media_type", R"("image/jpeg")"},
                  {"/cover/type", R"("image/png")"},
                  {"/cover/width", "8"},
                  {"/cover/height", "4"}});
}

TEST_P(ComicCoverFacts, BytesThatAreNoImage) {
    // The first page remains the cover although it is no image: the reader must not move on to
    // b.jpg, and the unknown facts become null.
    expect_cover({{"a.jpg", "not an image at all"}, {"b.jpg", ebgen::tiny_jpeg(1)}},
                 {{"/cover/ref", R"("a.jpg")"},
                  {"/cover/type", "null"},
                  {"/cover/width", "null"},
                  {"/cover/height", "null"}});
}

TEST_P(ComicCoverFacts, FrameHeaderFarIn) {
    // Four segments of 60000 bytes put some 240,000 bytes ahead of the frame header that holds the
    // size, so a reader that looks only at the first few kilobytes would report no size.
    std::string jpeg =
        ebgen::with_app_segments(picture(ebgen::picture_format::jpeg, 12, 34), 4, 60000);
    expect_cover(
        {{"a.jpg", jpeg}},
        {{"/cover/type", R"("image/jpeg")"}, {"/cover/width", "12"}, {"/cover/height", "34"}});
}

TEST_P(ComicCoverFacts, HeaderWithoutSize) {
    // tiny_jpeg is enough to be known as a JPEG but has no size to read. The type must survive
    // even though the width is null.
    expect_cover(comic_files(), {{"/cover/ref", R"("page2.jpg")"},
                                 {"/cover/type", R"("image/jpeg")"},
                                 {"/cover/width", "null"}});
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ComicCoverFacts,
    testing::Values(kind_case{"CbzOwnZip", comic_kind::own_zip, "c.cbz"},
                    kind_case{"CbzByLibarchive", comic_kind::libarchive_zip, "c.cbz"},
                    kind_case{"Cb7", comic_kind::seven_zip, "c.cb7"},
                    kind_case{"Cbt", comic_kind::tar, "c.cbt"},
                    kind_case{"CbrOwnRar", comic_kind::own_rar, "c.cbr"}),
    [](const testing::TestParamInfo<kind_case> &i) { return std::string(i.param.name); });

} // namespace
