// SPDX-License-Identifier: MIT
// Entry points, error slot, loader, extension and dispatch.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "samples.h"
#include "test_util.h"

using testutil::info;
using testutil::last_error;
using testutil::temp_dir;

namespace {

// Fills the slot before a call that must fail, so the message checked afterwards has to come from
// that call and not from an earlier one.
void seed_stale_error() {
    eb_set_error("stale message");
}

// A new thread is needed because the main thread's slot may hold a message from another test. The
// null check matters: building a std::string from a null pointer is undefined. seen is read after
// join, so there is no race.
TEST(ErrorSlot, FreshThreadReadsEmptyNotNull) {
    std::string seen = "unset";
    std::thread t([&] { seen = ebook_last_error() ? ebook_last_error() : "<null>"; });
    t.join();
    EXPECT_EQ(seen, "");
}

// The 2000-character name is longer than Linux allows, so the open fails. "cannot open file: "
// takes 18 bytes, which leaves 493 of the path's letters and no room for the reason at the end.
TEST(ErrorSlot, MessagesAreCutTo511Bytes) {
    std::string longpath(2000, 'p');
    EXPECT_FALSE(info(longpath));
    std::string msg = last_error();
    EXPECT_EQ(msg.size(), 511u);
    EXPECT_EQ(msg.rfind("cannot open file: ppp", 0), 0u);
}

// The argument points into the buffer that is about to be written. Formatting straight into it
// would overlap source and target, which is undefined for the printf family, so the text has to be
// built elsewhere first.
TEST(ErrorSlot, ArgumentMayBeTheSlotItself) {
    eb_set_error("first %d", 1);
    eb_set_error("again: %s", ebook_last_error());
    EXPECT_EQ(last_error(), "again: first 1");
}

// The sleeps give both calls time to finish before either thread reads. With one slot shared by
// all threads, one of them would then most likely see the other's message.
TEST(ErrorSlot, EachThreadKeepsItsOwnMessage) {
    temp_dir d;
    std::string a_path = d.path() + "/missing-a.epub";
    std::string a_msg, b_msg;
    std::thread a([&] {
        ebook_info(a_path.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        a_msg = ebook_last_error();
    });
    std::thread b([&] {
        ebook_info(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        b_msg = ebook_last_error();
    });
    a.join();
    b.join();
    EXPECT_EQ(a_msg, "cannot open file: " + a_path + " (No such file or directory)");
    EXPECT_EQ(b_msg, "NULL path");
}

// A caller may free its result first and read the message afterwards, so neither call may clear or
// change the slot.
TEST(ErrorSlot, LastErrorAndFreeLeaveTheSlotAlone) {
    eb_set_error("kept");
    ebook_free_string(nullptr);
    (void)ebook_last_error();
    EXPECT_EQ(last_error(), "kept");
}

// Calls that return a string answer with null, the cover call with -1. A cover call says "NULL
// argument" whichever of its two pointers is missing.
TEST(EntryPoints, NullArguments) {
    seed_stale_error();
    EXPECT_EQ(ebook_info(nullptr), nullptr);
    EXPECT_EQ(last_error(), "NULL path");
    EXPECT_EQ(ebook_extract_cover(nullptr, "/tmp/x"), -1);
    EXPECT_EQ(last_error(), "NULL argument");
    EXPECT_EQ(ebook_extract_cover("x.epub", nullptr), -1);
    EXPECT_EQ(last_error(), "NULL argument");
    EXPECT_EQ(ebook_scan_dir(nullptr), nullptr);
    EXPECT_EQ(last_error(), "NULL dir");
    EXPECT_EQ(ebook_rename_plan(nullptr, nullptr), nullptr);
    EXPECT_EQ(last_error(), "NULL files_json");
}

TEST(Loader, MissingFile) {
    temp_dir d;
    std::string p = d.path() + "/nope.epub";
    seed_stale_error();
    EXPECT_FALSE(info(p));
    EXPECT_EQ(last_error(), "cannot open file: " + p + " (" + std::strerror(ENOENT) + ")");
}

// Linux lets a directory be opened for reading, yet the refusal must still be worded as a failed
// open with EISDIR. The .epub ending must not change that.
TEST(Loader, DirectoryIsRefusedAtOpen) {
    temp_dir d;
    std::string p = d.path() + "/shelf.epub";
    ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
    EXPECT_FALSE(info(p));
    EXPECT_EQ(last_error(), "cannot open file: " + p + " (" + std::strerror(EISDIR) + ")");
}

// The pipe has no writer, so an ordinary blocking open would wait for one and hang the whole test
// run. The loader has to get past the open and fail on the seek.
TEST(Loader, FifoDoesNotBlock) {
    temp_dir d;
    std::string p = d.path() + "/pipe.fb2";
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
    EXPECT_FALSE(info(p));
    EXPECT_EQ(last_error(), "cannot seek: " + p);
}

TEST(Loader, LoadsBytesWithTrailingNul) {
    temp_dir d;
    // The length is given because the constructor would otherwise stop at the inner NUL and keep
    // two bytes of the five.
    std::string bytes("ab\0cd", 5);
    std::string p = d.write("f.bin", bytes);
    // Values that no good load would leave behind, so the checks below prove that both outputs
    // were written. The pointer is not followed before the call replaces it.
    char *data = reinterpret_cast<char *>(1);
    size_t len = 99;
    ASSERT_EQ(eb_read_file(p.c_str(), &data, &len), 0);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(std::string(data, len), bytes);
    // The buffer is one byte longer than len, so text code can treat it as a C string. The caller
    // owns it and releases it with free.
    EXPECT_EQ(data[5], '\0');
    std::free(data);
}

// An empty file is a success, not an error: the pointer is not null, the length is 0, and the
// closing NUL is still there to read.
TEST(Loader, EmptyFileIsOneNulByte) {
    temp_dir d;
    std::string p = d.write("empty", "");
    char *data = nullptr;
    size_t len = 99;
    ASSERT_EQ(eb_read_file(p.c_str(), &data, &len), 0);
    EXPECT_EQ(len, 0u);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], '\0');
    std::free(data);
}

// After a failure the pointer is null, so a caller that frees it regardless does no harm; leaving
// the old value would make that a wild free.
TEST(Loader, OutputsAreClearedOnFailure) {
    char *data = reinterpret_cast<char *>(1);
    size_t len = 99;
    EXPECT_EQ(eb_read_file("/nonexistent/file", &data, &len), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0u);
}

TEST(Loader, SizeCeiling) {
    temp_dir d;
    std::string at = d.path() + "/at.bin";
    std::string over = d.path() + "/over.epub";
    // Sparse files: the size matters, not the contents.
    ASSERT_EQ(::truncate(d.write("at.bin", "").c_str(), EB_MAX_FILE_SIZE), 0);
    // The limit itself is allowed and one byte more is refused. The 1ll makes the sum at least 64
    // bits wide, so adding to the constant cannot overflow an int.
    ASSERT_EQ(::truncate(d.write("over.epub", "").c_str(), EB_MAX_FILE_SIZE + 1ll), 0);
    EXPECT_FALSE(info(over));
    EXPECT_EQ(last_error(), "file too large: " + over);
    char *data = nullptr;
    size_t len = 0;
    // This load really allocates a buffer as large as the limit, so the test needs that much
    // memory.
    ASSERT_EQ(eb_read_file(at.c_str(), &data, &len), 0);
    EXPECT_EQ(len, EB_MAX_FILE_SIZE);
    std::free(data);
}

struct ext_case {
    const char *path;
    const char *ext;
};

// Dots in folder names do not count, and of several dots the last one decides: "archive.fb2.zip"
// gives "zip". A lone leading dot counts too, so ".mobi" gives "mobi".
TEST(Extension, LowerCasedLastComponentOnly) {
    const ext_case cases[] = {
        {"Book.EPUB", "epub"}, {"/books.d/novel", ""}, {"archive.fb2.zip", "zip"},
        {".mobi", "mobi"},     {"name.", ""},          {"a/b.AzW3", "azw3"},
        {"noext", ""},         {"dir.x/", ""},         {"x.epub2", "epub2"},
    };
    for (const auto &c : cases) {
        char out[32] = "junk";
        EXPECT_STREQ(eb_ext_lower(c.path, out, sizeof out), c.ext) << c.path;
    }
}

// Four bytes hold three letters and the NUL, so "ABCDEF" becomes "abc". One byte is treated as
// unusable: the result is "" but tiny keeps its 'z', so callers must use the returned pointer and
// not the buffer.
TEST(Extension, CutToBufferAndUnusableArguments) {
    char out[4];
    EXPECT_STREQ(eb_ext_lower("f.ABCDEF", out, sizeof out), "abc");
    char tiny[1] = {'z'};
    EXPECT_STREQ(eb_ext_lower("f.epub", tiny, 1), "");
    EXPECT_EQ(tiny[0], 'z');
    EXPECT_STREQ(eb_ext_lower(nullptr, out, sizeof out), "");
    EXPECT_STREQ(eb_ext_lower("f.epub", nullptr, 8), "");
}

// The check is exact and expects lower case, so "EPUB" is refused. Names have to go through
// eb_ext_lower first.
TEST(Extension, EbookExtensions) {
    for (const char *e : {"epub", "fb2", "mobi", "azw", "azw3"})
        EXPECT_EQ(eb_is_ebook_ext(e), 1) << e;
    for (const char *e : {"", "EPUB", "azw4", "epub2", "pdf", "fb"})
        EXPECT_EQ(eb_is_ebook_ext(e), 0) << e;
}

struct dispatch_case {
    const char *name;
    std::string bytes;
    const char *message; // "" when a reader must have accepted the file
};

std::string with_bookmobi_at_60(size_t len) {
    std::string s(len, 'x');
    std::memcpy(&s[60], "BOOKMOBI", 8);
    return s;
}

const char k_fb2[] = "<?xml version=\"1.0\"?><FictionBook><description><title-info>"
                     "<book-title>T</book-title></title-info></description></FictionBook>";

// Which reader a file reaches shows in the message it fails with.
TEST(Dispatch, ExtensionDecidesThenContent) {
    temp_dir d;
    // A known extension wins over the content: FB2 text named x.epub fails as an EPUB, while the
    // same text named x.txt is read. Otherwise "PK" at the start means EPUB, and BOOKMOBI at
    // offset 60 means MOBI. With 78 bytes the PalmDB header is whole; its record count is two 'x'
    // bytes, 0x7878 or 30840, and no list follows.
    const dispatch_case cases[] = {
        {"abc", "abc", "unsupported ebook format: "},
        {"empty.epub", "", "bad zip / not a valid EPUB archive"},
        {"BOOK.EPUB", "not a zip", "bad zip / not a valid EPUB archive"},
        {"x.fb2.zip", "PK\x03\x04 not really", "bad zip / not a valid EPUB archive"},
        {"book.epub2", "PK\x05\x06", "bad zip / not a valid EPUB archive"},
        {"four", "PKxx", "bad zip / not a valid EPUB archive"},
        {"x.epub", k_fb2, "bad zip / not a valid EPUB archive"},
        {"x.txt", k_fb2, ""},
        {"x", k_fb2, ""},
        {"lower", "<fictionbook>", ""},
        {"short.bin", with_bookmobi_at_60(67), "unsupported ebook format: "},
        {"palm.bin", with_bookmobi_at_60(68), "MOBI too short for PalmDB header"},
        {"palm2.bin", with_bookmobi_at_60(78), "MOBI record list truncated"},
        {"t.azw", "tiny", "MOBI too short for PalmDB header"},
        {"t.AZW3", "tiny", "MOBI too short for PalmDB header"},
        {"t.mobi", "tiny", "MOBI too short for PalmDB header"},
        {"ang.bin", std::string("xx<xx") + std::string(80, 'y'), "unsupported ebook format: "},
    };
    for (const auto &c : cases) {
        std::string p = d.write(c.name, c.bytes);
        seed_stale_error();
        auto json = info(p);
        std::string expected = c.message;
        // The path is added here because it exists only after the write. An empty text marks a
        // file that must be accepted, and the slot is then not compared.
        if (expected == "unsupported ebook format: ")
            expected += p;
        if (expected.empty()) {
            EXPECT_TRUE(json) << c.name << ": " << last_error();
        } else {
            EXPECT_FALSE(json) << c.name;
            EXPECT_EQ(last_error(), expected) << c.name;
        }
    }
}

// The "/./" must survive: the message repeats the caller's spelling and not a tidied path.
TEST(Dispatch, UnsupportedMessageCarriesPathAsPassed) {
    temp_dir d;
    d.write("abc", "abc");
    std::string rel = d.path() + "/./abc";
    EXPECT_FALSE(info(rel));
    EXPECT_EQ(last_error(), "unsupported ebook format: " + rel);
}

// A missing cover has to be noticed before the target is opened, or an empty file would be left
// behind.
TEST(Cover, NoCoverCreatesNoFile) {
    temp_dir d;
    std::string p = d.write("x.fb2", k_fb2);
    std::string out = d.path() + "/cover.jpg";
    seed_stale_error();
    EXPECT_EQ(ebook_extract_cover(p.c_str(), out.c_str()), -1);
    EXPECT_EQ(last_error(), "no cover image found");
    EXPECT_FALSE(testutil::read_file(out));
}

} // namespace

namespace {

// A book with a cover, for the cover writer's failure paths.
std::string book_with_cover(const testutil::temp_dir &d) {
    for (const auto &s : ebgen::sample_books())
        if (s.name.ends_with(".fb2"))
            return d.write(s.name, s.bytes);
    // An empty path means that the samples held no FB2 book, so callers check for it before they
    // go on.
    return {};
}

// /dev/full opens like any file and fails writes with ENOSPC, so this reaches the write error and
// not the open error. With buffered output the failure may show up first at the flush or close.
TEST(Cover, FullDiskIsAShortWrite) {
    temp_dir d;
    std::string book = book_with_cover(d);
    ASSERT_FALSE(book.empty());
    eb_set_error("stale message");
    EXPECT_EQ(ebook_extract_cover(book.c_str(), "/dev/full"), -1);
    EXPECT_EQ(last_error(), "short write cover");
}

// Three ways to fail at the open: the folder is missing, a file stands where a folder is needed,
// and the target is itself a folder. The reason in the message must follow errno.
TEST(Cover, UnopenableTargetNamesItsReason) {
    temp_dir d;
    std::string book = book_with_cover(d);
    ASSERT_FALSE(book.empty());
    const std::pair<std::string, int> cases[] = {
        {d.path() + "/missing/cover.jpg", ENOENT},
        {book + "/cover.jpg", ENOTDIR},
        {d.path(), EISDIR},
    };
    for (const auto &[out, err] : cases) {
        EXPECT_EQ(ebook_extract_cover(book.c_str(), out.c_str()), -1) << out;
        EXPECT_EQ(last_error(), "cannot write cover: " + out + " (" + std::strerror(err) + ")");
    }
    if (::geteuid() != 0) { // the superuser writes into read-only directories
        std::string ro = d.path() + "/ro";
        ASSERT_EQ(::mkdir(ro.c_str(), 0555), 0);
        std::string out = ro + "/cover.jpg";
        EXPECT_EQ(ebook_extract_cover(book.c_str(), out.c_str()), -1);
        EXPECT_EQ(last_error(), "cannot write cover: " + out + " (" + std::strerror(EACCES) + ")");
    }
}

TEST(Cover, WritesTheBytesAndReplacesAnOldFile) {
    temp_dir d;
    std::string book = book_with_cover(d);
    // The old file is made longer than the cover. Without truncation its tail would stay behind
    // the new bytes and the size would still be 100000. FF D8 is the marker that opens a JPEG.
    std::string out = d.write("cover.jpg", std::string(100000, 'o'));
    ASSERT_EQ(ebook_extract_cover(book.c_str(), out.c_str()), 0) << last_error();
    auto written = testutil::read_file(out);
    ASSERT_TRUE(written);
    EXPECT_LT(written->size(), 100000u);
    EXPECT_EQ(written->substr(0, 2), "\xFF\xD8");
}

} // namespace
