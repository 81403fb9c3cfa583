// SPDX-License-Identifier: MIT
// The ZIP layer: which bytes are archives, and how members are extracted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "epub_gen.h"
#include "gen_common.h"
#include "test_util.h"
#include "zip_gen.h"

using ebgen::build_zip;
using ebgen::make_member;
using ebgen::zip_member;
using testutil::last_error;

namespace {

// The extraction's outcome: the member's bytes, or the message.
struct extracted {
    bool ok = false;
    // Filled on success; after a failure it stays empty and error holds the message instead.
    std::string bytes;
    std::string error;
    // What the call left in its size argument, kept after failures too, so that tests can check it
    // became 0.
    size_t size = 0;
};

// Extracts from an exact-size heap copy, so that a read past the archive
// shows under the address sanitizer.
extracted extract(std::string_view archive, const std::string &name) {
    char *copy = static_cast<char *>(std::malloc(archive.size() + 1));
    if (!archive.empty())
        std::memcpy(copy, archive.data(), archive.size());
    // A failure that set no message of its own would hand this one back in error, and the
    // comparisons with the expected text would catch it.
    eb_set_error("stale message");
    extracted r;
    // A value none of the tests expects: a size of 0 after a failure then shows that the call
    // wrote it, not that it was 0 before.
    r.size = 12345;
    char *bytes = eb_zip_extract(copy, archive.size(), name.c_str(), &r.size);
    std::free(copy);
    r.ok = bytes != nullptr;
    if (bytes) {
        // Assigned with a length because members may hold NUL bytes. The buffer belongs to the
        // caller and is released with free, here and in the tests that call eb_zip_extract
        // directly.
        r.bytes.assign(bytes, r.size);
        std::free(bytes);
    } else {
        r.error = last_error();
    }
    return r;
}

// Hands a heap copy to eb_zip_ok and returns its int unchanged, so that the tests compare with
// exactly 0 or 1 and not just with true or false.
int zip_ok(std::string_view archive) {
    char *copy = static_cast<char *>(std::malloc(archive.size() + 1));
    if (!archive.empty())
        std::memcpy(copy, archive.data(), archive.size());
    int ok = eb_zip_ok(copy, archive.size());
    std::free(copy);
    return ok;
}

// Gives n bytes of words from "word0" to "word96", picked by a generator with a fixed seed, so
// each run gets the same text. The few distinct words make it compress well, and a longer text
// begins with the shorter one.
std::string pseudo_text(size_t n) {
    std::string s;
    uint32_t x = 12345;
    while (s.size() < n) {
        // Unsigned arithmetic wraps modulo 2 to the 32nd, which is well defined and which the
        // generator relies on.
        x = x * 1103515245u + 12345u;
        s += "word" + std::to_string((x >> 16) % 97) + ' ';
    }
    // The loop may overshoot by part of a word; cutting it gives exactly n bytes, which the
    // false-size cases count on.
    s.resize(n);
    return s;
}

// The small intact archive that several tests read, cut short or look names up in. Its members
// differ in content, and one lies in a directory, for the whole-path lookups.
const std::string k_two_members =
    build_zip({make_member("a.txt", "alpha"), make_member("dir/b.bin", "bravo", false)});

// ---- which bytes are archives -----------------------------------------------

struct ok_case {
    // Also becomes the end of the test's name, so it must be unique and made of characters that
    // GoogleTest accepts there: letters, digits and underscores.
    const char *name;
    std::string bytes;
    int expected;
};

// Each row is a whole input with the exact answer wanted. The rows pair near misses with their
// accepted neighbours: an end record alone passes, and the same record without its first byte does
// not.
std::vector<ok_case> ok_cases() {
    std::string end_record_only = build_zip({});
    std::string pdf = "%PDF-1.7\n" + std::string(100, 'x') + "\n%%EOF\n";
    ebgen::zip_options stub;
    stub.prefix = "#!/bin/sh\nexit 0\n";
    ebgen::zip_options commented;
    commented.comment = "made for the tests";
    ebgen::zip_options cut_directory;
    cut_directory.truncate_central = 10;
    // An end record ending the comment that lists one entry at offset 0,
    // where the first local header is.
    ebgen::zip_options fake_at_the_end;
    // The length is given because the literal holds NUL bytes, at which a plain C string would
    // stop. 22 bytes are a whole end record with no comment of its own, so this one ends exactly
    // where the file does.
    fake_at_the_end.comment = std::string("PK\x05\x06\0\0\0\0\1\0\1\0\x2e\0\0\0\0\0\0\0\0\0", 22);
    return {
        {"Empty", "", 0},
        {"TwoBytesPK", "PK", 0},
        {"LocalHeaderSignatureOnly", std::string("PK\x03\x04", 4), 0},
        {"TwentyOneBytesOfEndRecord", end_record_only.substr(1), 0},
        {"EndRecordAloneIsAnEmptyArchive", end_record_only, 1},
        {"Pdf", pdf, 0},
        {"TwoMembers", k_two_members, 1},
        {"EndRecordCutOff", k_two_members.substr(0, k_two_members.size() - 5), 0},
        {"CutInTheMiddle", k_two_members.substr(0, k_two_members.size() / 2), 0},
        {"CentralDirectoryTruncated", build_zip({make_member("a.txt", "alpha")}, cut_directory), 0},
        {"LeadingStub", build_zip({make_member("a.txt", "alpha")}, stub), 1},
        {"Comment", build_zip({make_member("a.txt", "alpha")}, commented), 1},
        {"Epub", ebgen::sample_epub2(), 1},
        {"WrittenByLibzip", ebgen::libzip_archive({make_member("a.txt", "alpha")}), 1},
        // The end record's comment must reach the end of the file exactly.
        {"BytesAfterTheComment", build_zip({make_member("a.txt", "alpha")}, commented) + "junk", 0},
        // The last such record is the end record, even when its directory
        // is damaged and an earlier one's would read.
        {"LastEndRecordDecides", build_zip({make_member("a.txt", "alpha")}, fake_at_the_end), 0},
    };
}

// GoogleTest finds this by argument lookup and prints the case's name in place of the raw archive
// bytes.
void PrintTo(const ok_case &c, std::ostream *os) {
    *os << c.name;
}

class ZipOk : public ::testing::TestWithParam<ok_case> {};

TEST_P(ZipOk, AcceptsExactlyArchives) {
    // The message must still be there after the check, whichever answer the case gets.
    eb_set_error("stale message");
    EXPECT_EQ(zip_ok(GetParam().bytes), GetParam().expected);
    EXPECT_EQ(last_error(), "stale message") << "eb_zip_ok sets no message";
}

INSTANTIATE_TEST_SUITE_P(Bytes, ZipOk, ::testing::ValuesIn(ok_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Run under the plain suite name, apart from the table's cases, which carry the Bytes prefix. The
// size is not 0, so the null pointer itself has to be noticed before any byte is read.
TEST(ZipOk, NullData) {
    EXPECT_EQ(eb_zip_ok(nullptr, 100), 0);
}

// ---- extraction -------------------------------------------------------------

TEST(ZipExtract, NotAnArchive) {
    // The last input is a good archive without its final byte, which leaves 21 of the end record's
    // 22 bytes. The others are no bytes at all, two bytes, and a run long enough for a record but
    // without one.
    for (const std::string &bytes : {std::string(), std::string("PK"), std::string(200, 'z'),
                                     k_two_members.substr(0, k_two_members.size() - 1)}) {
        extracted r = extract(bytes, "a.txt");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "not a valid ZIP archive");
        EXPECT_EQ(r.size, 0u);
    }
}

TEST(ZipExtract, StoredAndDeflatedMembers) {
    std::string text = pseudo_text(300000);
    std::string binary;
    // The product stays below 2 to the 31st (69999 times 7919 is about 554 million), so the int
    // does not overflow. The low byte of the shifted value is kept: 0 for the first, 989 modulo
    // 256, or 221, for the second.
    for (int i = 0; i < 70000; ++i)
        binary.push_back(static_cast<char>((i * 7919) >> 3));
    // The same binary data goes in twice, stored and deflated, so a difference between the two
    // reads points at the method and not at the data.
    std::string archive =
        build_zip({make_member("text.xhtml", text, true), make_member("raw.bin", binary, false),
                   make_member("packed.bin", binary, true)});
    for (const auto &[name, want] : {std::pair{"text.xhtml", &text}, std::pair{"raw.bin", &binary},
                                     std::pair{"packed.bin", &binary}}) {
        extracted r = extract(archive, name);
        ASSERT_TRUE(r.ok) << name << ": " << r.error;
        EXPECT_EQ(r.size, want->size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of thousands of
        // bytes.
        EXPECT_TRUE(r.bytes == *want) << name;
    }
}

TEST(ZipExtract, MissingMemberNamesIt) {
    extracted r = extract(k_two_members, "c.txt");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "missing zip entry: c.txt");
    EXPECT_EQ(r.size, 0u);
}

TEST(ZipExtract, WholeNameIgnoringAsciiCase) {
    struct lookup {
        const char *name;
        bool found;
    };
    // Case is ignored, but the path is matched whole: a base name, a shortened name, an added
    // slash and a "./" in front all miss. Paths are not normalised, so "dir//b.bin" is another
    // name.
    const lookup cases[] = {
        {"a.txt", true},        {"A.TXT", true},       {"DIR/B.bin", true},   {"dir/b.bin", true},
        {"b.bin", false},       {"dir/b.bi", false},   {"dir/b.bin/", false}, {"/dir/b.bin", false},
        {"./dir/b.bin", false}, {"dir//b.bin", false}, {"", false},
    };
    for (const auto &c : cases) {
        extracted r = extract(k_two_members, c.name);
        EXPECT_EQ(r.ok, c.found) << c.name;
        if (r.ok)
            EXPECT_TRUE(r.bytes == "alpha" || r.bytes == "bravo");
        else
            EXPECT_EQ(r.error, std::string("missing zip entry: ") + c.name);
    }
}

TEST(ZipExtract, NamesAreComparedAsStoredBytes) {
    // A name in a legacy code page, stored without the UTF-8 flag: libzip
    // would show it converted from CP437, but lookups use the bytes as stored.
    std::string stored = "Caf\xE9/Ma\x82on.TXT";
    std::string archive = build_zip({make_member(stored, "legacy")});
    EXPECT_TRUE(extract(archive, stored).ok);
    // Each ASCII letter has its case swapped, while the bytes E9 and 82 are repeated as they are
    // stored.
    EXPECT_TRUE(extract(archive, "cAF\xE9/mA\x82ON.txt").ok);
    // CP437 0xE9 is U+0398 and 0x82 is U+00E9: the converted form is not the
    // stored name.
    EXPECT_FALSE(extract(archive, "Caf\xCE\x98/Ma\xC3\xA9on.TXT").ok);
    // Only ASCII letters fold: 0xC9 is not the same byte as 0xE9.
    EXPECT_FALSE(extract(archive, "Caf\xC9/Ma\x82on.TXT").ok);
}

// Stored, deflated to an empty stream, and deflated with no data at all (as
// some writers do).
std::vector<zip_member> empty_members() {
    // The three members share one name, so each needs an archive of its own. This one has no
    // packed bytes at all, where even an empty deflate stream takes some; the size 0 and the CRC 0
    // agree with that, as the CRC-32 of nothing is 0.
    zip_member no_data = make_member("empty", "");
    no_data.packed = ebgen::packed_data{"", ebgen::zip_deflated, 0, 0};
    return {make_member("empty", "", false), make_member("empty", "", true), no_data};
}

TEST(ZipExtract, EmptyMemberIsASuccess) {
    for (const zip_member &m : empty_members()) {
        std::string archive = build_zip({m});
        char *bytes = nullptr;
        // Not 0 beforehand, so the check below shows that the size was written.
        size_t size = 99;
        std::string copy = archive;
        bytes = eb_zip_extract(copy.data(), copy.size(), "empty", &size);
        // An empty member must still give a pointer, since a null one means failure. The buffer
        // has to be freed even though it holds 0 bytes.
        ASSERT_NE(bytes, nullptr) << "deflate " << m.deflate << " packed " << m.packed.has_value();
        EXPECT_EQ(size, 0u);
        std::free(bytes);
    }
}

TEST(ZipExtract, NoDataIsEmptyOnly) {
    // Deflated without data yet claiming bytes (or a CRC of some) is damaged.
    zip_member claims_bytes = make_member("m", "");
    // Claims 10 bytes with no stream to inflate them from.
    claims_bytes.packed = ebgen::packed_data{"", ebgen::zip_deflated, 10, 0};
    zip_member claims_crc = make_member("m", "");
    // The size agrees here, so the CRC has to give it away: 1 is not the CRC-32 of no bytes.
    claims_crc.packed = ebgen::packed_data{"", ebgen::zip_deflated, 0, 1};
    for (const zip_member &m : {claims_bytes, claims_crc}) {
        extracted r = extract(build_zip({m}), "m");
        EXPECT_FALSE(r.ok);
        // A member that is present but cannot be read gives the same message as one that is
        // absent.
        EXPECT_EQ(r.error, "missing zip entry: m");
    }
}

TEST(ZipExtract, CrcMismatchFails) {
    std::string text = pseudo_text(5000);
    uint32_t good = ebgen::crc32_of(text);
    for (bool deflate : {false, true}) {
        zip_member m = make_member("c.txt", text, deflate);
        // Flipping one bit makes sure the CRC is wrong, whatever the right one is. The data and
        // the sizes stay true, so the CRC check has to find it, for stored and deflated data
        // alike.
        m.crc = good ^ 0x00010000u;
        zip_member fine = make_member("fine.txt", "fine");
        std::string archive = build_zip({m, fine});
        extracted r = extract(archive, "c.txt");
        EXPECT_FALSE(r.ok) << "deflate " << deflate;
        EXPECT_EQ(r.error, "missing zip entry: c.txt");
        EXPECT_EQ(r.size, 0u);
        // The damage belongs to one member: the archive still opens and its neighbour is read.
        EXPECT_TRUE(extract(archive, "fine.txt").ok) << "other members stay readable";
    }
}

TEST(ZipExtract, CorruptDeflateStreamFails) {
    zip_member m = make_member("c.txt", pseudo_text(20000));
    ebgen::packed_data p;
    p.bytes = ebgen::deflate_raw(m.data);
    // XOR with a value that is not 0 changes each of these 40 bytes. The stream has to be at least
    // 80 bytes long, which 20000 bytes of text make sure of.
    for (size_t i = 40; i < 80; ++i)
        p.bytes[i] = static_cast<char>(p.bytes[i] ^ 0x5A);
    // Size and CRC are those of the undamaged text, so the stream is the one thing wrong with the
    // member.
    p.size = m.data.size();
    p.crc = ebgen::crc32_of(m.data);
    m.packed = p;
    EXPECT_FALSE(extract(build_zip({m}), "c.txt").ok);
}

// Sizes written in the headers that the data does not bear out. None may
// crash, read outside the archive or yield bytes that were not verified.
TEST(ZipExtract, FalseSizesFail) {
    std::string text = pseudo_text(10000);
    struct lie {
        const char *what;
        bool deflate;
        // The uncompressed size to claim; nullopt makes no false claim. The field below does the
        // same for the compressed size.
        std::optional<uint64_t> size;
        std::optional<uint64_t> comp_size;
    };
    // The true size is 10000, so 10001 and 9999 miss it by a single byte in each direction. Where
    // both sizes of a stored member are 100, they agree with each other, and comparing them cannot
    // expose the lie. The last row's sizes do not fit in 32 bits.
    const lie lies[] = {
        {"stored, size too large", false, 20000, std::nullopt},
        {"stored, size too small", false, 100, std::nullopt},
        {"stored, both sizes too small", false, 100, 100},
        {"stored, both sizes too large", false, 20000, 20000},
        {"deflated, size too large", true, 10001, std::nullopt},
        {"deflated, size too small", true, 9999, std::nullopt},
        {"deflated, size zero", true, 0, std::nullopt},
        {"deflated, stream cut short", true, std::nullopt, 50},
        {"deflated, compressed size past the archive", true, std::nullopt, 1u << 30},
        {"deflated, sizes of ZIP64 magnitude", true, 1ull << 40, 1ull << 36},
    };
    for (const auto &l : lies) {
        zip_member m = make_member("t.txt", text, l.deflate);
        m.size = l.size;
        m.comp_size = l.comp_size;
        std::string archive = build_zip({m, make_member("after.txt", "after")});
        extracted r = extract(archive, "t.txt");
        EXPECT_FALSE(r.ok) << l.what;
        EXPECT_EQ(r.size, 0u) << l.what;
        // Either message will do, since a false size may spoil the whole archive or just the one
        // member. Testing ok first avoids a second report for a case that has already failed.
        if (!r.ok && r.error != "not a valid ZIP archive") {
            EXPECT_EQ(r.error, "missing zip entry: t.txt") << l.what;
        }
    }
}

TEST(ZipExtract, CentralDirectoryDecidesTheSize) {
    // A local header that disagrees with the central directory: the data and
    // its CRC agree with the central entry, which is what readers trust.
    zip_member m = make_member("t.txt", pseudo_text(3000));
    // The member really holds 3000 bytes, so a reader going by the local header would return 7 or
    // fail.
    m.local_size = 7;
    extracted r = extract(build_zip({m}), "t.txt");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, m.data);
}

TEST(ZipExtract, StreamedMembersWithDataDescriptors) {
    std::vector<zip_member> members;
    for (bool deflate : {false, true}) {
        zip_member m = make_member(deflate ? "d.txt" : "s.txt", pseudo_text(5000), deflate);
        // The sizes and the CRC then follow the data instead of standing in the local header, so a
        // reader has to take them from the central directory.
        m.data_descriptor = true;
        members.push_back(m);
    }
    std::string archive = build_zip(members);
    for (const auto &m : members) {
        extracted r = extract(archive, m.name);
        ASSERT_TRUE(r.ok) << m.name << ": " << r.error;
        EXPECT_EQ(r.bytes, m.data);
    }
}

TEST(ZipExtract, EncryptedAndUnknownMethodsFail) {
    zip_member encrypted = make_member("e.txt", "secret", false);
    // The bytes are plain text under a flag that says otherwise: the flag alone must cause the
    // refusal, or "secret" would be returned as though it had been decrypted.
    encrypted.encrypted_flag = true;
    zip_member unknown = make_member("u.txt", "strange", false);
    // The data is stored as it is, so a reader that ignored the method number would succeed.
    unknown.method = 99;
    std::string archive = build_zip({encrypted, unknown});
    EXPECT_FALSE(extract(archive, "e.txt").ok);
    EXPECT_FALSE(extract(archive, "u.txt").ok);
}

// ---- end records ------------------------------------------------------------

// A comment may hold the end record's signature and a record's worth of bytes
// after it: the record that counts is the one whose comment ends the file.
TEST(ZipEndRecord, FakeRecordInsideTheComment) {
    // 4 bytes of signature and 18 zeros make the 22 of a full record, one that lists no entries
    // and claims an empty comment. Were it believed, the archive would look empty and a.txt would
    // be missing.
    const std::string fake_record = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    // In each comment at least one byte follows the last fake record, so its claimed comment
    // length of 0 does not reach the end of the file. The third has two records back to back, so
    // one rejection must not end the search.
    for (const std::string &comment : {"see " + fake_record + " here", fake_record + "x",
                                       "a" + fake_record + fake_record + "z"}) {
        ebgen::zip_options options;
        options.comment = comment;
        std::string archive = build_zip({make_member("a.txt", "alpha")}, options);
        extracted r = extract(archive, "a.txt");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.bytes, "alpha");
    }
}

TEST(ZipEndRecord, LongestCommentIsRead) {
    ebgen::zip_options options;
    // The longest comment a 16-bit length can give. The end record then starts 65557 bytes before
    // the end of the file, the furthest back a search has to go.
    options.comment = std::string(65535, 'c');
    // A signature on the way to the real record. The bytes after it are all 'c', so its comment
    // length would read 0x6363, or 25443, while 65413 bytes follow.
    options.comment.replace(100, 4, "PK\x05\x06");
    extracted r = extract(build_zip({make_member("a.txt", "alpha")}, options), "a.txt");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, "alpha");
}

struct count_case {
    size_t entries;
    // Asks the builder for ZIP64 end records, also where the count would fit without them.
    bool zip64_end;
};

void PrintTo(const count_case &c, std::ostream *os) {
    *os << c.entries << (c.zip64_end ? " with ZIP64 end records" : "");
}

class ZipEntryCount : public ::testing::TestWithParam<count_case> {};

// 0xFFFF entries in the end record means "see the ZIP64 end record" only
// when a ZIP64 locator is there; otherwise it is the count.
TEST_P(ZipEntryCount, EveryEntryIsListed) {
    const count_case c = GetParam();
    std::vector<zip_member> members;
    members.reserve(c.entries);
    for (size_t i = 0; i < c.entries; ++i) {
        char name[24];
        // Room for any size_t: "m/", at most 20 digits and the NUL take 23 bytes. The index keeps
        // the names distinct.
        std::snprintf(name, sizeof name, "m/%06zu", i);
        // The last member alone holds data, so reading "last" shows that the directory was
        // followed to its end and not cut at some smaller count.
        members.push_back(make_member(name, i + 1 == c.entries ? "last" : "", false));
    }
    ebgen::zip_options options;
    options.zip64_end = c.zip64_end;
    std::string archive = build_zip(members, options);
    EXPECT_EQ(zip_ok(archive), 1);
    // The last and the first entry are both looked up, so a directory read from the wrong start is
    // noticed as well as one that stops early.
    extracted last = extract(archive, members.back().name);
    ASSERT_TRUE(last.ok) << last.error;
    EXPECT_EQ(last.bytes, "last");
    EXPECT_TRUE(extract(archive, members.front().name).ok);
}

// 65534 is the largest count that cannot be taken for the marker, and 65535 is tried both as a
// plain count and with the ZIP64 records. 3 has them without need, and 70000 cannot be written in
// 16 bits.
INSTANTIATE_TEST_SUITE_P(Counts, ZipEntryCount,
                         ::testing::Values(count_case{65534, false}, count_case{65535, false},
                                           count_case{3, true}, count_case{65535, true},
                                           count_case{70000, true}),
                         [](const auto &info) {
                             // The count alone would not do as a name, because 65535 appears
                             // twice.
                             return std::to_string(info.param.entries) +
                                    (info.param.zip64_end ? "WithZip64EndRecords" : "");
                         });

// ---- the size ceiling ---------------------------------------------------------

zip_member zeros_member(const std::string &name, uint64_t n) {
    // The member's data stays empty; the contents come from the packed stream. A test may set size
    // afterwards to claim something other than n.
    zip_member m;
    m.name = name;
    m.packed = ebgen::deflate_zeros(n);
    return m;
}

TEST(ZipCeiling, MemberLargerThanTheCeilingFailsWhateverItClaims) {
    // About 2.4 MiB of deflate data standing for 600 MiB of zeros.
    const uint64_t huge = 600ull << 20;
    zip_member honest = zeros_member("honest", huge);
    zip_member small_claim = zeros_member("small-claim", huge);
    // A modest claim, which gives no reason to refuse the member beforehand. The limit has to hold
    // while inflating, whatever the header says.
    small_claim.size = 4096;
    zip_member zero_claim = zeros_member("zero-claim", huge);
    zero_claim.size = 0;
    zip_member ceiling_claim = zeros_member("ceiling-claim", huge);
    // The largest claim that is allowed, over a stream that goes on past it.
    ceiling_claim.size = EB_MAX_FILE_SIZE;
    // One byte over, with an honest claim: the smallest member that must be refused.
    zip_member just_over = zeros_member("just-over", EB_MAX_FILE_SIZE + 1ull);
    std::string archive = build_zip({honest, small_claim, zero_claim, ceiling_claim, just_over});
    // The archive itself stays small, so the failures below come from what the members inflate to.
    ASSERT_LT(archive.size(), 16u << 20);
    for (const char *name : {"honest", "small-claim", "zero-claim", "ceiling-claim", "just-over"}) {
        extracted r = extract(archive, name);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.size, 0u) << name;
        EXPECT_EQ(r.error, std::string("missing zip entry: ") + name);
    }
}

TEST(ZipCeiling, ClaimBeyondTheCeilingFailsBeforeInflating) {
    // A few bytes that claim 4 TiB (ZIP64) or 3 GiB: refused from the claim.
    for (uint64_t claim : {1ull << 42, 3ull << 30, EB_MAX_FILE_SIZE + 1ull}) {
        // The data is four bytes long and harmless to inflate; the claim is what goes past the
        // ceiling. The last of the three exceeds it by one byte.
        zip_member m = make_member("m", "tiny");
        m.size = claim;
        extracted r = extract(build_zip({m}), "m");
        EXPECT_FALSE(r.ok) << claim;
        EXPECT_EQ(r.error, "missing zip entry: m");
    }
}

TEST(ZipCeiling, MemberOfExactlyTheCeilingIsRead) {
    // The other side of the just-over case: the ceiling itself is still an allowed size.
    std::string archive = build_zip({zeros_member("full", EB_MAX_FILE_SIZE)});
    size_t size = 0;
    // Called directly, as the helper would copy the whole result into a string as well.
    char *bytes = eb_zip_extract(archive.data(), archive.size(), "full", &size);
    ASSERT_NE(bytes, nullptr) << last_error();
    EXPECT_EQ(size, EB_MAX_FILE_SIZE);
    // Static, so that the 64 KiB block does not lie on the stack. The walk compares whole blocks,
    // so the ceiling must be a multiple of 65536 for the last one to end with the buffer.
    static const char zeros[1 << 16] = {};
    // Starting at size means that no difference was found. Otherwise it becomes the offset of the
    // first differing block, not of the byte, and the loop stops there.
    size_t first_bad = size;
    for (size_t at = 0; at < size && first_bad == size; at += sizeof zeros)
        if (std::memcmp(bytes + at, zeros, sizeof zeros) != 0)
            first_bad = at;
    EXPECT_EQ(first_bad, size) << "the member is all zeros";
    std::free(bytes);
}

// ---- archives written by libzip ---------------------------------------------

TEST(ZipPeers, LibzipArchivesReadTheSame) {
    std::vector<zip_member> members = {
        make_member("mimetype", "application/epub+zip", false),
        make_member("META-INF/container.xml", ebgen::container_xml("OEBPS/content.opf")),
        make_member("OEBPS/text/ch1.xhtml", pseudo_text(40000)),
        make_member("OEBPS/images/c.jpg", ebgen::tiny_jpeg(5), false),
        make_member("empty.txt", ""),
    };
    std::string ours = build_zip(members);
    std::string theirs = ebgen::libzip_archive(members);
    // Without this, a failure to write the libzip archive would show up below as a failure to read
    // it.
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(zip_ok(theirs), 1);
    for (const auto &m : members) {
        // Both results are compared with the original data and not just with each other, so the
        // same wrong answer from both archives would not pass.
        extracted a = extract(ours, m.name);
        extracted b = extract(theirs, m.name);
        ASSERT_TRUE(a.ok && b.ok) << m.name << ": " << a.error << " / " << b.error;
        EXPECT_TRUE(a.bytes == m.data) << m.name;
        EXPECT_TRUE(b.bytes == m.data) << m.name;
    }
}

} // namespace
