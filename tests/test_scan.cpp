// SPDX-License-Identifier: MIT
// The directory scan.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "eb_json.h"
#include "gen_common.h"
#include "samples.h"

#include "test_util.h"
#include <map>

using testutil::last_error;
using testutil::take;
using testutil::temp_dir;

namespace {

// A failed scan comes back as "<null>", text that no JSON array can equal, so a comparison fails
// with readable output instead of reading an empty optional.
std::string scan(const std::string &dir) {
    auto json = take(ebook_scan_dir(dir.c_str()));
    return json ? *json : "<null>";
}

// Joins the two texts without escaping them, so a caller whose path holds quotes or control
// characters must pass it already in JSON form.
std::string error_entry(const std::string &path, const std::string &error) {
    return "{\"path\":\"" + path + "\",\"error\":\"" + error + "\"}";
}

TEST(Scan, EmptyDirectoryAndNoBooks) {
    temp_dir d;
    EXPECT_EQ(scan(d.path()), "[]");
    // Each name misses in its own way: "b.epub.bak" ends in another extension, "b." in an empty
    // one, and ".b.epub" does end in a book extension, so its leading dot is what keeps it out.
    for (const char *name : {"b.epub.bak", "b.azw4", "b.", "noext", ".b.epub", ".hidden"})
        d.write(name, "x");
    // Plants a message first, so that the empty one below proves the scan cleared the slot rather
    // than found it empty.
    eb_set_error("stale");
    EXPECT_EQ(scan(d.path()), "[]");
    EXPECT_EQ(last_error(), "");
}

TEST(Scan, MissingDirectory) {
    temp_dir d;
    std::string missing = d.path() + "/gone";
    EXPECT_EQ(ebook_scan_dir(missing.c_str()), nullptr);
    // The reason is taken from strerror at run time, so the test holds whatever wording the
    // platform uses.
    EXPECT_EQ(last_error(), "cannot open dir: " + missing + " (" + std::strerror(ENOENT) + ")");
}

TEST(Scan, FileIsNotADirectory) {
    temp_dir d;
    std::string f = d.write("plain.epub", "x");
    // A book extension on the argument itself changes nothing: it is opened as a directory and
    // fails with ENOTDIR.
    EXPECT_EQ(ebook_scan_dir(f.c_str()), nullptr);
    EXPECT_EQ(last_error(), "cannot open dir: " + f + " (" + std::strerror(ENOTDIR) + ")");
}

TEST(Scan, FailedBookGivesPathAndError) {
    temp_dir d;
    // The upper-case extension must match too, while the entry keeps the name's own case.
    std::string p = d.write("Broken.EPUB", "not a zip");
    EXPECT_EQ(scan(d.path()), "[" + error_entry(p, "bad zip / not a valid EPUB archive") + "]");
    // The scan succeeded, but the slot keeps what its last book left.
    EXPECT_EQ(last_error(), "bad zip / not a valid EPUB archive");
}

TEST(Scan, TrailingSlashIsDoubledInPaths) {
    temp_dir d;
    d.write("b.AZW3", "tiny");
    // The scan joins directory and name with its own slash and does not look for one already
    // there, so "dir/" and "b.AZW3" become "dir//b.AZW3".
    EXPECT_EQ(scan(d.path() + "/"),
              "[" + error_entry(d.path() + "//b.AZW3", "MOBI too short for PalmDB header") + "]");
}

TEST(Scan, SubdirectoryWithBookExtensionIsHandedToInfo) {
    temp_dir d;
    std::string sub = d.path() + "/shelf.fb2";
    // The scan picks entries by name, so this directory is opened like a book, and the EISDIR
    // failure becomes its entry instead of ending the scan.
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    EXPECT_EQ(
        scan(d.path()),
        "[" + error_entry(sub, "cannot open file: " + sub + " (" + std::strerror(EISDIR) + ")") +
            "]");
}

TEST(Scan, LongJoinedPathIsNotCut) {
    temp_dir d;
    std::string dir = d.path();
    // Nest directories until the joined path passes 1023 bytes.
    while (dir.size() < 1100) {
        // Each level adds 201 bytes, and its parent already exists when mkdir runs. From a 20-byte
        // start, six rounds give 1226 bytes. One long name would not do, as file systems commonly
        // limit a name to 255 bytes.
        dir += "/" + std::string(200, 'd');
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << std::strerror(errno);
    }
    std::string name = std::string(100, 'n') + ".mobi";
    std::string path = dir + "/" + name;
    ASSERT_TRUE(ebgen::write_file(path, "tiny"));
    std::string json = scan(dir);
    // The message about the header shows that the file itself was opened; a shortened path would
    // have failed to open.
    EXPECT_EQ(json, "[" + error_entry(path, "MOBI too short for PalmDB header") + "]");
}

TEST(Scan, NonUtf8FileNameStandsByteForByte) {
    temp_dir d;
    // The hex escape ends at the dot, which is no hex digit, so the name holds the single byte E9.
    // Followed by a dot, that byte is not valid UTF-8.
    std::string name = "caf\xE9.fb2"; // Latin-1 name
    std::string p = d.write(name, "<FictionBook><encrypted/></FictionBook>");
    std::string json = scan(d.path());
    EXPECT_NE(json.find("\"path\":\"" + p + "\""), std::string::npos) << json;
}

TEST(Scan, ControlCharactersInNamesAreEscaped) {
    temp_dir d;
    std::string p = d.write("a\tb\"c.epub", "x");
    std::string json = scan(d.path());
    // The doubled backslashes put a backslash and a letter t in the expected text, where the file
    // name has one tab byte.
    std::string escaped = d.path() + "/a\\tb\\\"c.epub";
    EXPECT_EQ(json, "[" + error_entry(escaped, "bad zip / not a valid EPUB archive") + "]");
}

TEST(ScanEntry, MatchesTheScansEntry) {
    temp_dir d;
    std::string p = d.write("x.epub", "junk");
    auto entry = take(eb_scan_entry(p.c_str()));
    ASSERT_TRUE(entry);
    // An entry is a bare object, so the brackets are added here to equal a scan that lists one
    // book.
    EXPECT_EQ("[" + *entry + "]", scan(d.path()));
    EXPECT_EQ(eb_scan_entry(nullptr), nullptr);
}

} // namespace

namespace {

// One book of each format and some broken files: every book gives its
// metadata, every broken file its error, and nothing else is listed.
TEST(Scan, OneBookOfEachFormatAndBrokenFiles) {
    temp_dir d;
    for (const auto &s : ebgen::sample_books())
        d.write(s.name, s.bytes);
    // Starts with the signature of a zip entry, so the error must come from reading the archive
    // and not from a missing signature.
    d.write("broken.epub", "PK\x03\x04 not an archive");
    // Built by count because a literal would end at its first zero byte. A hundred bytes get past
    // the length check that "tiny" fails in the tests above, and reach the check for records.
    d.write("broken.mobi", std::string(100, '\0'));
    d.write("notes.txt", "not a book");
    auto json = take(ebook_scan_dir(d.path().c_str()));
    ASSERT_TRUE(json);
    quelvant::json_doc doc;
    ASSERT_TRUE(quelvant::parse_json(doc, json->c_str(), true));
    ASSERT_TRUE(doc.IsArray());
    // Sorted by file name, so the comparison does not depend on the order in which the directory
    // lists its files.
    std::map<std::string, std::string> formats, errors;
    for (const auto &e : doc.GetArray()) {
        std::string_view path, format, error, title;
        ASSERT_TRUE(quelvant::string_member(e, "path", path));
        // Drops the temporary directory, which differs from run to run: "/tmp/d/notes.txt" would
        // give "notes.txt".
        std::string name(path.substr(path.rfind('/') + 1));
        if (quelvant::string_member(e, "error", error)) {
            // The path and the error are the two members; a failed book must not carry part of a
            // record.
            EXPECT_EQ(e.MemberCount(), 2u) << name;
            errors[name] = error;
            continue;
        }
        ASSERT_TRUE(quelvant::string_member(e, "format", format)) << name;
        ASSERT_TRUE(quelvant::string_member(e, "title", title)) << name;
        EXPECT_FALSE(title.empty()) << name;
        // Scan records leave this member out, even for a book that has a cover.
        EXPECT_EQ(quelvant::find_member(e, "cover_mime"), nullptr) << name;
        formats[name] = format;
    }
    // The outer parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(formats, (std::map<std::string, std::string>{{"azw3-sample.azw3", "azw3"},
                                                           {"epub2-sample.epub", "epub"},
                                                           {"epub3-sample.epub", "epub"},
                                                           {"fb2-sample.fb2", "fb2"},
                                                           {"mobi-sample.mobi", "mobi"}}));
    EXPECT_EQ(errors, (std::map<std::string, std::string>{
                          {"broken.epub", "bad zip / not a valid EPUB archive"},
                          {"broken.mobi", "MOBI has no records"}}));
}

} // namespace
