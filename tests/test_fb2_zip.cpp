// SPDX-License-Identifier: MIT
// FB2 books in ZIP archives and PalmDB files under their old names, read by
// ebook_metadata; the book object's operations keep to their own formats.
#include "archive_gen.h"
#include "fb2_gen.h"
#include "gen_common.h"
#include "mobi_gen.h"
#include "palm_gen.h"
#include "record_probe.h"
#include "zip_gen.h"

#include <functional>

using namespace testutil;

namespace {

// k_zipped_tale spells out what is read from these fields, so a value changed here has to be
// changed there too. The empty middle name leaves no gap: the author reads as "Ann Lee".
std::string small_fb2() {
    ebgen::fb2_params p;
    p.title = "Zipped Tale";
    p.authors = {{"Ann", "", "Lee", ""}};
    p.language = "ru";
    p.sequence_name = "Tides";
    p.sequence_number = "2";
    p.cover = ebgen::tiny_jpeg(3);
    return ebgen::build_fb2(p);
}

std::string zipped(std::vector<ebgen::zip_member> members) {
    return ebgen::build_zip(members);
}

// The member's name is a parameter because the record repeats it letter for letter: "Tale.FB2" is
// expected back with its capitals.
std::string fb2_zip(const std::string &member = "book.fb2") {
    return zipped({ebgen::make_member(member, small_fb2())});
}

// A book that must yield a record. build is a function, so the bytes are made when the test runs
// and not while the parameters are being listed.
struct read_case {
    const char *name;
    std::string file;
    std::function<std::string()> build;
    std::vector<expectation> expect;
    // What the error slot holds after the call. A record and a message can come together: the
    // protected books below return a record and still name the reason.
    std::string message = "";
};

class ReadsBook : public testing::TestWithParam<read_case> {};

// The assertion stands before *text because reading an empty optional is undefined. The message is
// compared on success as well, so a note left in the slot by a good read fails the case.
TEST_P(ReadsBook, RecordAsExpected) {
    const read_case &c = GetParam();
    std::string message;
    std::optional<std::string> text = record_of(c.file, c.build(), message);
    ASSERT_TRUE(text) << message;
    expect_record(*text, c.expect);
    EXPECT_EQ(message, c.message);
}

// Values are compact JSON: strings carry their quotes and arrays have no spaces. The list leaves
// out the container, which differs by case and is added by with_member.
const std::vector<expectation> k_zipped_tale = {
    {"/format", R"("fb2")"},          {"/title", R"("Zipped Tale")"},
    {"/authors", R"(["Ann Lee"])"},   {"/languages/0/tag", R"("ru")"},
    {"/series/0/name", R"("Tides")"}, {"/cover/declared", "true"},
};

// Adds the container as one whole object: "book.fb2" gives {"type":"zip","member":"book.fb2"}. The
// name is pasted in unescaped, so it must hold no quote or backslash.
std::vector<expectation> with_member(const char *member) {
    std::vector<expectation> e = k_zipped_tale;
    e.push_back({"/container", std::string(R"({"type":"zip","member":")") + member + "\"}"});
    return e;
}

// The same book is expected under .fb2.zip, .fbz, .zip and .bin, so where the name tells nothing
// the content has to. The member may also sit in a folder, be stored instead of deflated, or have
// capitals in its extension.
INSTANTIATE_TEST_SUITE_P(
    Fb2Zip, ReadsBook,
    testing::Values(
        read_case{"Fb2Zip", "tale.fb2.zip", [] { return fb2_zip(); }, with_member("book.fb2")},
        read_case{"Fbz", "tale.fbz", [] { return fb2_zip(); }, with_member("book.fb2")},
        read_case{"PlainZipNamedAnyhow", "tale.zip", [] { return fb2_zip("Tale.FB2"); },
                  with_member("Tale.FB2")},
        read_case{"StoredMember", "tale.fb2.zip",
                  [] { return zipped({ebgen::make_member("a/b.fb2", small_fb2(), false)}); },
                  with_member("a/b.fb2")},
        read_case{"BesideNonBooks", "tale.fb2.zip",
                  [] {
                      // The first four members must not count as books: a text file, a macOS side
                      // file, a dot file and a folder entry. Two of them end in .fb2, and counting
                      // either would turn this archive into the refused case of more than one
                      // book.
                      return zipped({ebgen::make_member("readme.txt", "hello"),
                                     ebgen::make_member("__MACOSX/._book.fb2", "junk"),
                                     ebgen::make_member(".hidden.fb2", "junk"),
                                     ebgen::make_member("dir/", ""),
                                     ebgen::make_member("dir/book.fb2", small_fb2())});
                  },
                  with_member("dir/book.fb2")},
        read_case{"WrittenByLibarchive", "tale.fb2.zip",
                  [] {
                      // Written by libarchive instead of build_zip, so the reader also meets a ZIP
                      // layout that the test generator did not choose.
                      return ebgen::libarchive_archive(ebgen::archive_kind::zip,
                                                       {{"book.fb2", small_fb2()}});
                  },
                  with_member("book.fb2")},
        read_case{"SniffedUnderAnyName", "tale.bin", [] { return fb2_zip(); },
                  with_member("book.fb2")},
        read_case{"ProtectedFb2InZip",
                  "tale.fb2.zip",
                  [] {
                      // The protection sits inside the book, not in the archive. The member can be
                      // unpacked and recognised as FB2, but its encrypted element leaves the title
                      // null.
                      ebgen::fb2_params p;
                      p.encrypted_element = true;
                      return zipped({ebgen::make_member("book.fb2", ebgen::build_fb2(p))});
                  },
                  {{"/format", R"("fb2")"}, {"/drm", "true"}, {"/title", "null"}},
                  "DRM/encrypted FB2 detected; will not decrypt"},
        read_case{"EncryptedMember",
                  "tale.fb2.zip",
                  [] {
                      ebgen::zip_member m = ebgen::make_member("book.fb2", small_fb2());
                      // Set after make_member, so the flag is the one difference from a readable
                      // archive. It has to be enough for the refusal, and no container is
                      // reported.
                      m.encrypted_flag = true;
                      return zipped({m});
                  },
                  {{"/format", R"("fb2")"}, {"/drm", "true"}, {"/container", "null"}},
                  "encrypted ZIP archive; will not decrypt"},
        read_case{"PasswordZipByLibarchive",
                  "tale.fbz",
                  [] {
                      // A password makes libarchive encrypt the member for real; the outcome must
                      // match the case that has just the flag.
                      return ebgen::libarchive_archive(ebgen::archive_kind::zip,
                                                       {{"book.fb2", small_fb2()}}, "secret");
                  },
                  {{"/drm", "true"}},
                  "encrypted ZIP archive; will not decrypt"}),
    [](const testing::TestParamInfo<read_case> &i) { return std::string(i.param.name); });

// The same MOBI bytes are read under .prc and .pdb, and PalmDOC under .pdb, .prc and .bin, so the
// format in the record follows the content. A PalmDOC title is the database name as it stands,
// underscore included.
INSTANTIATE_TEST_SUITE_P(
    Palm, ReadsBook,
    testing::Values(read_case{"PrcMobi",
                              "book.prc",
                              [] { return ebgen::sample_mobi(false); },
                              {{"/format", R"("mobi")"}, {"/mobi/version", "6"}}},
                    read_case{"PdbMobi",
                              "book.pdb",
                              [] { return ebgen::sample_mobi(false); },
                              {{"/format", R"("mobi")"}}},
                    read_case{"PdbPalmDoc",
                              "book.pdb",
                              [] { return ebgen::build_palm("Old_Text Title"); },
                              {{"/format", R"("palmdoc")"},
                               {"/title", R"("Old_Text Title")"},
                               {"/authors", "[]"},
                               {"/mobi", "null"},
                               {"/cover/declared", "false"}}},
                    read_case{"PrcPalmDoc",
                              "book.prc",
                              [] { return ebgen::build_palm("Prc Text"); },
                              {{"/format", R"("palmdoc")"}, {"/title", R"("Prc Text")"}}},
                    read_case{"PalmDocSniffed",
                              "book.bin",
                              [] { return ebgen::build_palm("Sniffed"); },
                              {{"/format", R"("palmdoc")"}, {"/title", R"("Sniffed")"}}}),
    [](const testing::TestParamInfo<read_case> &i) { return std::string(i.param.name); });

struct broken_case {
    const char *name;
    std::string file;
    std::function<std::string()> build;
    std::string message; // "{}" stands for the file's path
};

class RefusesBook : public testing::TestWithParam<broken_case> {};

// The path is known once the temporary file is written, so the expected message is completed here.
// A text without "{}" is compared unchanged.
TEST_P(RefusesBook, ClearMessage) {
    const broken_case &c = GetParam();
    temp_dir d;
    std::string path = d.write(c.file, c.build());
    EXPECT_FALSE(take(ebook_metadata(path.c_str())));
    std::string expected = c.message;
    if (size_t at = expected.find("{}"); at != std::string::npos)
        expected.replace(at, 2, path);
    EXPECT_EQ(last_error(), expected);
}

// n must be below the length of s: resize would otherwise pad with NUL bytes, and the case would
// test a longer file instead of a cut one.
std::string cut(std::string s, size_t n) {
    s.resize(n);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Fb2Zip, RefusesBook,
    testing::Values(
        broken_case{"NotAZip", "a.fb2.zip", [] { return std::string("PK\x03\x04junk"); },
                    "not a valid ZIP archive"},
        broken_case{"Truncated", "a.fb2.zip", [] { return cut(fb2_zip(), 200); },
                    "not a valid ZIP archive"},
        broken_case{"NoBook", "a.fb2.zip",
                    [] { return zipped({ebgen::make_member("readme.txt", "hi")}); },
                    "ZIP archive holds no FB2 book"},
        broken_case{"OnlyHiddenFb2", "a.fbz",
                    [] { return zipped({ebgen::make_member("__MACOSX/book.fb2", small_fb2())}); },
                    "ZIP archive holds no FB2 book"},
        broken_case{"TwoBooks", "a.fb2.zip",
                    [] {
                        // Both members are good books, so their number is the sole ground for
                        // refusal; the reader does not pick the first.
                        return zipped({ebgen::make_member("a.fb2", small_fb2()),
                                       ebgen::make_member("b.fb2", small_fb2())});
                    },
                    "ZIP archive holds more than one book"},
        broken_case{"EpubInside", "a.zip",
                    [] { return zipped({ebgen::make_member("a.epub", "PK")}); },
                    "ZIP archive holds a book that is not FB2"},
        broken_case{"BadCrc", "a.fb2.zip",
                    [] {
                        ebgen::zip_member m = ebgen::make_member("book.fb2", small_fb2());
                        // The data still unpacks, but its checksum no longer agrees. The book must
                        // be refused then, not read from doubtful bytes.
                        m.crc = 1234;
                        return zipped({m});
                    },
                    "cannot inflate FB2 member: book.fb2"},
        broken_case{"NotFb2Inside", "a.fb2.zip",
                    [] { return zipped({ebgen::make_member("book.fb2", "plain text")}); },
                    "FB2 member is not a FictionBook document: book.fb2"}),
    [](const testing::TestParamInfo<broken_case> &i) { return std::string(i.param.name); });

// A PalmDB header takes 78 bytes, so 40 cannot hold it. With 100 bytes the header is whole and 22
// remain for the list of 8-byte record entries: two fit, and the rest of the list is missing.
INSTANTIATE_TEST_SUITE_P(
    Palm, RefusesBook,
    testing::Values(
        broken_case{"OtherType", "a.pdb", [] { return ebgen::build_palm("Dates", "DATApdat"); },
                    "unsupported ebook format: {}"},
        broken_case{"ShortHeader", "a.prc", [] { return cut(ebgen::build_palm("X"), 40); },
                    "PalmDB too short for its header"},
        broken_case{"MobiCut", "a.prc", [] { return cut(ebgen::sample_mobi(false), 100); },
                    "MOBI record list truncated"}),
    [](const testing::TestParamInfo<broken_case> &i) { return std::string(i.param.name); });

// The book object's operations read only the formats they were made for:
// unknown extensions are sniffed as before.
TEST(BookObjectReach, UnchangedForTheNewExtensions) {
    temp_dir d;
    // info has no rule for .zip, so it goes by the content, takes the archive for an EPUB and
    // misses the container file. ebook_metadata reads the same bytes as a book.
    std::string fb2z = d.write("a.fb2.zip", fb2_zip());
    EXPECT_FALSE(info(fb2z));
    EXPECT_EQ(last_error(), "missing META-INF/container.xml");
    std::string prc = d.write("a.prc", ebgen::sample_mobi(false));
    std::string mobi = d.write("a.mobi", ebgen::sample_mobi(false));
    // The .prc name is unknown here too, but the content leads to the MOBI reader, so both names
    // must give equal output.
    EXPECT_EQ(info(prc), info(mobi));
    std::string pdb = d.write("a.pdb", ebgen::build_palm("Text"));
    // PalmDOC without MOBI is refused by info and by the cover call, although ebook_metadata gives
    // a record for it.
    EXPECT_FALSE(info(pdb));
    EXPECT_EQ(last_error(), "unsupported ebook format: " + pdb);
    EXPECT_EQ(ebook_extract_cover(pdb.c_str(), (d.path() + "/c").c_str()), -1);
    EXPECT_EQ(eb_is_ebook_ext("prc"), 0);
    EXPECT_EQ(eb_is_ebook_ext("zip"), 0);
}

// eb_is_book_name judges a whole name, unlike eb_is_ebook_ext, which judges an extension and still
// says no to "prc" and "zip".
TEST(BookNames, TheWiderFilter) {
    for (const char *name :
         {"a.epub", "b.FB2", "c.fb2.zip", "d.Fb2.ZIP", "e.fbz", "f.mobi", "g.azw", "h.azw3",
          "i.prc", "j.pdb", "dir/k.PRC", "l.cbz", "m.CBR", "n.cb7", "o.cbt", "p.pdf", "dir/q.PDF"})
        EXPECT_EQ(eb_is_book_name(name), 1) << name;
    // A bare .zip is no book name, since it needs .fb2 before it, and "fb2.zip" has no dot in
    // front of fb2. Dot files are refused in folders too, and a trailing slash leaves an empty
    // last component.
    for (const char *name :
         {".hidden.epub", "a.zip", "fb2.zip", "a.txt", "noext", "dir.prc/", "dir/.x.prc", ""})
        EXPECT_EQ(eb_is_book_name(name), 0) << name;
    EXPECT_EQ(eb_is_book_name(nullptr), 0);
}

} // namespace
