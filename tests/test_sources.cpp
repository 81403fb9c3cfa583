// SPDX-License-Identifier: MIT
// A book read from a path, from memory and through a host's callback gives
// the same record and the same message; the callback is asked for few,
// large ranges, and its failures are short reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// A book's bytes behind the callback. Each answer is at most `chunk` bytes;
// the call numbered fail_at (from 0) fails with `failure`.
struct test_reader {
    // Only a view, so the book's bytes must outlive the reader.
    std::string_view bytes;
    size_t chunk = std::numeric_limits<size_t>::max();
    // Calls are numbered from 0, so -1 matches none and the default reader does not fail.
    long fail_at = -1;
    long long failure = -1;
    long calls = 0;
    uint64_t fetched = 0;

    // Static, so that it fits a plain function pointer; the object travels through ctx.
    static long long read(void *ctx, unsigned long long off, size_t len, void *buf) {
        auto &self = *static_cast<test_reader *>(ctx);
        EXPECT_LE(off, self.bytes.size());
        // Compares with what is left after off, since a sum of off and len could overflow for a
        // huge len.
        EXPECT_LE(len, self.bytes.size() - off);
        // The count goes up before the failure returns, so a failing call is counted too: with
        // fail_at 0 the first call fails and calls ends at 1.
        if (self.calls++ == self.fail_at)
            return self.failure;
        // May answer with less than was asked: with a chunk of 1000, a request for 4096 bytes gets
        // 1000, and the library has to come back for the rest.
        size_t n = std::min(len, self.chunk);
        std::memcpy(buf, self.bytes.data() + off, n);
        self.fetched += n;
        return static_cast<long long>(n);
    }
    // The result points at this object, which must stay in place for as long as the result is
    // used.
    ebook_reader reader() { return {bytes.size(), &test_reader::read, this}; }
};

struct outcome {
    std::optional<std::string> json;
    std::string error;
    bool operator==(const outcome &) const = default;
};

// Lets gtest print both halves of an outcome when a comparison fails.
std::ostream &operator<<(std::ostream &os, const outcome &o) {
    return os << (o.json ? *o.json : "<null>") << " / " << o.error;
}

// Picks up the message together with the result, before the next library call can replace it.
outcome done(char *s) {
    std::optional<std::string> json = testutil::take(s);
    return {json, testutil::last_error()};
}

// A cover's bytes and type, as one text.
outcome cover_done(unsigned char *bytes, size_t len, const char *mime) {
    // The callers pass mime uninitialised, so it is read only when a cover came back. The bytes
    // are copied out before they are released.
    std::optional<std::string> out;
    if (bytes)
        out = std::string(mime) + "\n" + std::string(reinterpret_cast<char *>(bytes), len);
    ebook_free_string(reinterpret_cast<char *>(bytes));
    return {out, testutil::last_error()};
}

// The record and the cover together, so that both forms are held alike.
outcome both(outcome record, outcome cover) {
    // A missing half is written as "<null>", so the joined json is always set and a difference in
    // either half shows up.
    return {record.json.value_or("<null>") + "\n" + cover.json.value_or("<null>"),
            record.error + "\n" + cover.error};
}

outcome from_path(const std::string &path) {
    // The record's outcome, message included, must be complete before the cover is asked for,
    // because both calls report through the same error slot.
    outcome record = done(ebook_metadata(path.c_str()));
    size_t len = 0;
    char mime[64];
    unsigned char *cover = ebook_cover(path.c_str(), &len, mime, sizeof mime);
    return both(record, cover_done(cover, len, mime));
}

outcome from_memory(std::string_view bytes, const char *hint) {
    outcome record = done(ebook_metadata_mem(bytes.data(), bytes.size(), hint));
    size_t len = 0;
    char mime[64];
    unsigned char *cover =
        ebook_cover_mem(bytes.data(), bytes.size(), hint, &len, mime, sizeof mime);
    return both(record, cover_done(cover, len, mime));
}

outcome from_reader(test_reader &t, const char *hint) {
    // One test_reader serves both calls, so its counters add up over record and cover. Tests that
    // check the counts use record_from_reader instead.
    ebook_reader r = t.reader();
    outcome record = done(ebook_metadata_reader(&r, hint));
    size_t len = 0;
    char mime[64];
    unsigned char *cover = ebook_cover_reader(&r, hint, &len, mime, sizeof mime);
    return both(record, cover_done(cover, len, mime));
}

// The record alone, through the callback.
outcome record_from_reader(test_reader &t, const char *hint) {
    ebook_reader r = t.reader();
    return done(ebook_metadata_reader(&r, hint));
}

// The path form's outcome with its messages naming the book as `name`.
outcome renamed(outcome o, const std::string &path, const std::string &name) {
    // Replaces each occurrence of the path. The loop ends because the new name does not itself
    // contain the path.
    for (size_t at; (at = o.error.find(path)) != std::string::npos;)
        o.error.replace(at, path.size(), name);
    return o;
}

// Whole books and books cut short: damaged ones must agree as well.
std::vector<std::string_view> cuts_of(std::string_view bytes) {
    // A book of 1000 bytes gives views of 1000, 500, 200, 20 and 999 bytes. They point into the
    // caller's bytes and copy nothing.
    std::vector<std::string_view> cuts = {bytes};
    for (size_t div : {2, 5, 50})
        cuts.push_back(bytes.substr(0, bytes.size() / div));
    cuts.push_back(bytes.substr(0, bytes.size() - 1));
    return cuts;
}

void expect_forms_agree(const testutil::temp_dir &d, const std::string &name,
                        std::string_view bytes) {
    // The path also serves as the hint for the other forms, so the messages name the same book and
    // can be compared unchanged.
    const std::string path = d.write(name, bytes);
    const outcome by_path = from_path(path);
    EXPECT_EQ(from_memory(bytes, path.c_str()), by_path);
    test_reader whole{bytes};
    EXPECT_EQ(from_reader(whole, path.c_str()), by_path);
    // Answers of at most 1000 bytes must add up to the same outcome as full ones.
    test_reader trickle{bytes, 1000};
    EXPECT_EQ(from_reader(trickle, path.c_str()), by_path);
    // Without a hint the content decides, as for a file named without an
    // extension.
    const std::string bare = d.write("bare", bytes);
    const outcome by_content = from_path(bare);
    // With no hint there is no file name to report, so memory and callback use fixed names, and
    // the path's outcome is renamed to match.
    EXPECT_EQ(from_memory(bytes, nullptr), renamed(by_content, bare, "<memory>"));
    test_reader unnamed{bytes};
    EXPECT_EQ(from_reader(unnamed, nullptr), renamed(by_content, bare, "<reader>"));
}

TEST(Sources, EveryFixtureReadsAlikeFromPathMemoryAndCallback) {
    testutil::temp_dir d;
    size_t cases = 0;
    for (const auto &b : testutil::fixture_books())
        for (std::string_view cut : cuts_of(b.bytes)) {
            SCOPED_TRACE(b.name + " of " + std::to_string(cut.size()) + " bytes");
            expect_forms_agree(d, b.name, cut);
            ++cases;
        }
    // Each book gives five cuts, so this needs at least ten books; without it, an empty fixture
    // list would pass.
    EXPECT_GE(cases, 50u);
}

// The fuzzers' saved inputs: hostile books of every format.
TEST(Sources, FuzzRegressionsReadAlike) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(EBOOK_SOURCE_DIR) / "fuzz" / "regressions";
    testutil::temp_dir d;
    size_t cases = 0;
    for (const char *format : {"epub", "mobi", "fb2", "dispatch"}) {
        // The "dispatch" inputs are written as "book" with no extension, so their content has to
        // settle the format. The others get theirs, such as "book.epub".
        const std::string ext = std::strcmp(format, "dispatch") == 0 ? "" : format;
        for (const auto &entry : fs::directory_iterator(root / format)) {
            std::optional<std::string> bytes = testutil::read_file(entry.path().string());
            ASSERT_TRUE(bytes);
            SCOPED_TRACE(entry.path().string());
            expect_forms_agree(d, ext.empty() ? "book" : "book." + ext, *bytes);
            ++cases;
        }
    }
    EXPECT_GE(cases, 20u);
}

TEST(Sources, CallbackFailuresAreShortReads) {
    for (const auto &b : testutil::fixture_books()) {
        // A clean run counts the calls first; then each of them is made to fail in turn. If it
        // takes three, fail_at runs through 0, 1 and 2.
        test_reader count{b.bytes};
        record_from_reader(count, b.name.c_str());
        // The three failures are a negative answer, no bytes at all, and a count far larger than
        // what was asked for.
        for (long k = 0; k < count.calls; ++k)
            for (long long failure : {-1LL, 0LL, std::numeric_limits<long long>::max()}) {
                SCOPED_TRACE(b.name + " failing call " + std::to_string(k));
                test_reader failing{b.bytes, std::numeric_limits<size_t>::max(), k, failure};
                const outcome o = record_from_reader(failing, b.name.c_str());
                EXPECT_FALSE(o.json);
                EXPECT_EQ(o.error, "short read: " + b.name);
                // With k = 2, calls 0 and 1 are answered and call 2 fails, which makes three; a
                // retry would raise the count.
                EXPECT_EQ(failing.calls, k + 1) << "no call after the failure";
            }
    }
}

// A file costs its readers a few ranges; the callback is asked the same.
TEST(Sources, EpubAndMobiAskForFewRanges) {
    for (const auto &b : testutil::fixture_books()) {
        // FB2 is read whole, which the next test covers.
        if (b.name.ends_with(".fb2"))
            continue;
        SCOPED_TRACE(b.name);
        test_reader t{b.bytes};
        record_from_reader(t, b.name.c_str());
        // The reader answers in full here, so each call stands for one range.
        EXPECT_LE(t.calls, 4);
        if (b.name.ends_with(".epub") && b.bytes.size() <= 64 * 1024) {
            EXPECT_EQ(t.calls, 1) << "a small EPUB is read whole, once";
        }
        // Above 1 MiB less than an eighth may be fetched: under 262144 bytes for a book of 2 MiB.
        if (b.bytes.size() > (1u << 20)) {
            EXPECT_LT(t.fetched, b.bytes.size() / 8) << "a large book is not read whole";
        }
    }
}

TEST(Sources, FormatsReadWholeAreReadOnce) {
    for (const auto &b : testutil::fixture_books()) {
        SCOPED_TRACE(b.name);
        test_reader t{b.bytes};
        // Without a hint the format has to come from the content, and the whole book is fetched
        // for that. FB2 keeps its name and is read whole even so.
        const char *hint = b.name.ends_with(".fb2") ? b.name.c_str() : nullptr;
        record_from_reader(t, hint);
        EXPECT_EQ(t.calls, 1);
        // Together with the single call, this shows that the one request covered the whole book.
        EXPECT_EQ(t.fetched, b.bytes.size());
    }
}

TEST(Sources, BadArguments) {
    // A null pointer with length 0 counts as an empty book and gets as far as the format check;
    // with length 5, below, it is refused as an argument.
    EXPECT_EQ(done(ebook_metadata_mem(nullptr, 0, nullptr)),
              (outcome{std::nullopt, "unsupported ebook format: <memory>"}));
    EXPECT_EQ(done(ebook_metadata_mem(nullptr, 5, "a.epub")),
              (outcome{std::nullopt, "NULL argument"}));
    EXPECT_EQ(done(ebook_metadata_reader(nullptr, "a.epub")),
              (outcome{std::nullopt, "NULL argument"}));
    ebook_reader no_read{10, nullptr, nullptr};
    EXPECT_EQ(done(ebook_metadata_reader(&no_read, "a.epub")),
              (outcome{std::nullopt, "NULL argument"}));
    test_reader huge{"PK"};
    ebook_reader r = huge.reader();
    // Claims one byte more than the limit although only two bytes stand behind it. The ull suffix
    // makes the addition unsigned and at least 64 bits wide.
    r.size = EB_MAX_FILE_SIZE + 1ull;
    EXPECT_EQ(done(ebook_metadata_reader(&r, "huge.epub")),
              (outcome{std::nullopt, "file too large: huge.epub"}));
    // The size alone is enough to refuse the book, before the callback is asked for anything.
    EXPECT_EQ(huge.calls, 0);
}

} // namespace
