// SPDX-License-Identifier: MIT
// The Mobipocket/AZW/AZW3 reader: failures in the order they are tested, the
// metadata rules of record 0 and the EXTH block, the cover, Windows-1252 text,
// and whole books through the exported entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gen_common.h"
#include "mobi_gen.h"
#include "test_util.h"

using ebgen::build_mobi;
using ebgen::exth_record;
using ebgen::exth_u32;
using ebgen::mobi_params;
using testutil::last_error;
using testutil::meta_holder;
using testutil::parse_with;
using testutil::str;
using testutil::temp_dir;

namespace {

const char k_stale[] = "stale message";
// Reported together with result 0, so a message in the slot does not by itself mean that the
// reader failed.
const char k_palmdoc_warning[] = "no MOBI header (PalmDOC-only); limited support";

// Runs the reader with a stale message in the slot: a reader only ever sets
// the slot, so the stale text surviving proves that nothing was reported.
int parse(const std::string &bytes, meta_holder &m, int want_cover = 0) {
    eb_set_error("%s", k_stale);
    return parse_with(eb_parse_mobi, bytes, m.get(), want_cover);
}

// The explicit length keeps NUL bytes inside an image. A missing cover and an empty one both come
// back as an empty string, so tests that must tell them apart look at cover_data itself.
std::string cover_of(meta_holder &m) {
    return m->cover_data ? std::string(reinterpret_cast<const char *>(m->cover_data), m->cover_len)
                         : std::string();
}

uint32_t be32(const std::string &f, size_t at) {
    // The cast to unsigned char stops a byte such as 0xFF from being sign-extended where char is
    // signed. Nothing checks the index, so at + 3 must lie inside the string.
    auto b = [&](size_t i) { return uint32_t{static_cast<unsigned char>(f[at + i])}; };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Offset of record i as the built file's record list has it.
uint32_t record_at(const std::string &f, size_t i) {
    // The list follows the 78-byte header, eight bytes per entry with the offset in the first
    // four. Entry 3 is thus read at 78 + 24 = 102.
    return be32(f, 78 + 8 * i);
}

// Only the list entry changes. The record's bytes stay where they are, which lets a test give the
// reader an offset that disagrees with the layout.
void set_record_at(std::string &f, size_t i, uint32_t off) {
    ebgen::set_be32(f, 78 + 8 * i, off);
}

// Size of record 0 in a well-formed built file.
uint32_t record0_size(const std::string &f) {
    // Needs a book of at least two records, since the end of record 0 is taken from the entry of
    // record 1.
    return record_at(f, 1) - record_at(f, 0);
}

// The common starting point: most tests change one or two fields of it. The database name and the
// full name differ on purpose, so the resulting title tells which of the two the reader used.
mobi_params basic() {
    mobi_params s;
    s.db_name = "Database";
    s.full_name = "Full Title";
    s.author = "Ann Lee";
    s.asin = "B000TEST";
    s.language = "en";
    return s;
}

mobi_params with_cover(const std::string &cover) {
    mobi_params s = basic();
    // The empty middle slot is where the cover goes, since cover_index is 1. Its neighbours are
    // two different JPEGs, so a reader that picks the record before or after the cover returns
    // bytes that do not match.
    s.images = {ebgen::tiny_jpeg(1), std::string(), ebgen::tiny_jpeg(2)};
    s.cover = cover;
    s.cover_index = 1;
    return s;
}

// A PalmDB header announcing n records, and nothing else.
std::string palm_header(uint16_t n) {
    // With 78 bytes this is the shortest file that gets past the "too short" check, which is why
    // palm_header(0) fails on its record count instead. "Raw" at offset 0 is the database name and
    // becomes the title when a hand-made book has no other.
    std::string f(78, '\0');
    std::memcpy(&f[0], "Raw", 3);
    std::memcpy(&f[60], "BOOKMOBI", 8);
    ebgen::set_be16(f, 76, n);
    return f;
}

// A PalmDB file holding exactly these records, back to back.
std::string raw_book(const std::vector<std::string> &records) {
    std::string f = palm_header(static_cast<uint16_t>(records.size()));
    // The first record starts directly after the list, without a gap. For one record that is 78 +
    // 8 = 86, and each later offset grows by the size of the record before it.
    uint32_t off = static_cast<uint32_t>(78 + 8 * records.size());
    for (const auto &r : records) {
        ebgen::put_be32(f, off);
        ebgen::put_be32(f, 0);
        off += static_cast<uint32_t>(r.size());
    }
    for (const auto &r : records)
        f += r;
    return f;
}

// A record 0 of n bytes with encryption type `encryption` and nothing else.
std::string bare_record0(size_t n, uint16_t encryption = 0, const char *from16 = "") {
    std::string r(n, '\0');
    // The encryption type fills bytes 12 and 13, so a record shorter than 14 bytes has no room for
    // it and stays all zero.
    if (n >= 14)
        ebgen::set_be16(r, 12, encryption);
    // The text is cut at the end of the record. With n = 19, "MOBI" leaves only "MOB" at 16 to 18;
    // with n = 20 the whole word fits, but nothing after it does.
    for (size_t i = 0; from16[i] && 16 + i < n; ++i)
        r[16 + i] = from16[i];
    return r;
}

std::string with_record0_at(uint32_t off) {
    // The file is 78 + 8 + 20 = 106 bytes long, so an offset of 106 is the first one that points
    // outside it.
    std::string f = raw_book({std::string(20, 'x')});
    set_record_at(f, 0, off);
    return f;
}

// The parameter is a plain function pointer, so only lambdas without captures can be passed. The
// change is made before building, so the generator lays out the file from the altered values.
std::string book_with(void (*change)(mobi_params &)) {
    mobi_params s = basic();
    change(s);
    return build_mobi(s);
}

// ---- failures, in the order the reader tests them --------------------------

struct outcome_case {
    // Becomes part of the test's name through the generator at the end of the table, so it must be
    // unique there and hold only letters, digits and underscores.
    const char *name;
    std::string bytes;
    int result;
    const char *message;
    int drm;
    // "<null>" stands for a field that was never set. The format is already "mobi" in each row
    // that gets past the 78-byte header check, even when the reader then fails.
    const char *format;
    const char *title;
};

class MobiOutcome : public ::testing::TestWithParam<outcome_case> {};

TEST_P(MobiOutcome, ResultMessageAndRecord) {
    const auto &c = GetParam();
    meta_holder m;
    // The cover is asked for, so the checks below also show that none of these books yields cover
    // bytes or a cover flag.
    EXPECT_EQ(parse(c.bytes, m, 1), c.result);
    EXPECT_EQ(last_error(), c.message);
    EXPECT_EQ(m->drm, c.drm);
    EXPECT_EQ(str(m->format), c.format);
    EXPECT_EQ(str(m->title), c.title);
    EXPECT_EQ(m->author, nullptr);
    EXPECT_EQ(m->has_cover, 0);
    EXPECT_EQ(m->cover_data, nullptr);
    testutil::expect_paths_agree(eb_parse_mobi, c.bytes, ".mobi");
}

// Rows with two defects fix the order of the checks: record0_15 has 0xFF in its encryption bytes
// but is reported as too small. Two records need a 16-byte list, so 15 bytes are one short, and a
// count of 65535 would need 524280. The type 0x0102 is reported as 258, which shows that both
// bytes are read, high byte first. The three PalmDOC rows succeed with a warning and take the
// database name as the title.
INSTANTIATE_TEST_SUITE_P(
    Table, MobiOutcome,
    ::testing::Values(
        outcome_case{"empty", "", -1, "MOBI too short for PalmDB header", 0, "<null>", "<null>"},
        outcome_case{"bytes_77", ebgen::sample_mobi(false).substr(0, 77), -1,
                     "MOBI too short for PalmDB header", 0, "<null>", "<null>"},
        outcome_case{"no_records_78_bytes", palm_header(0), -1, "MOBI has no records", 0, "mobi",
                     "<null>"},
        outcome_case{"list_one_byte_short", palm_header(2) + std::string(15, '\0'), -1,
                     "MOBI record list truncated", 0, "mobi", "<null>"},
        outcome_case{"list_of_65535", palm_header(65535) + std::string(4096, '\0'), -1,
                     "MOBI record list truncated", 0, "mobi", "<null>"},
        outcome_case{"record0_at_end", with_record0_at(78 + 8 + 20), -1,
                     "MOBI record 0 offset invalid", 0, "mobi", "<null>"},
        outcome_case{"record0_far_beyond", with_record0_at(0xFFFFFFFFu), -1,
                     "MOBI record 0 offset invalid", 0, "mobi", "<null>"},
        // The encryption bytes are set, but record 0 is too small to have them.
        outcome_case{"record0_15", raw_book({std::string(15, '\xFF')}), -1,
                     "MOBI record 0 too small", 0, "mobi", "<null>"},
        outcome_case{"record0_ended_by_record1",
                     raw_book({bare_record0(15), std::string(200, '\0')}), -1,
                     "MOBI record 0 too small", 0, "mobi", "<null>"},
        outcome_case{"drm_type_2", book_with([](mobi_params &s) { s.encryption = 2; }), -1,
                     "DRM protected MOBI (encryption type 2); will not decrypt", 1, "mobi",
                     "<null>"},
        outcome_case{"drm_type_1", book_with([](mobi_params &s) { s.encryption = 1; }), -1,
                     "DRM protected MOBI (encryption type 1); will not decrypt", 1, "mobi",
                     "<null>"},
        outcome_case{"drm_in_16_byte_record0", raw_book({bare_record0(16, 0x0102)}), -1,
                     "DRM protected MOBI (encryption type 258); will not decrypt", 1, "mobi",
                     "<null>"},
        outcome_case{"drm_before_palmdoc", book_with([](mobi_params &s) {
                         // Without the encryption this book would succeed with the PalmDOC
                         // warning. The DRM check has to come first, or a locked book would pass
                         // as a readable one.
                         s.encryption = 2;
                         s.palmdoc_only = true;
                     }),
                     -1, "DRM protected MOBI (encryption type 2); will not decrypt", 1, "mobi",
                     "<null>"},
        outcome_case{"drm_before_header_length", book_with([](mobi_params &s) {
                         // A length of 0 alone gives "invalid MOBI header length", as a later row
                         // shows. With both defects the encryption is the one reported.
                         s.encryption = 3;
                         s.header_length_field = 0;
                     }),
                     -1, "DRM protected MOBI (encryption type 3); will not decrypt", 1, "mobi",
                     "<null>"},
        outcome_case{"palmdoc_only", book_with([](mobi_params &s) { s.palmdoc_only = true; }), 0,
                     k_palmdoc_warning, 0, "mobi", "Database"},
        outcome_case{"record0_16_no_room_for_magic", raw_book({bare_record0(16)}), 0,
                     k_palmdoc_warning, 0, "mobi", "Raw"},
        outcome_case{"record0_19_partial_magic", raw_book({bare_record0(19, 0, "MOBI")}), 0,
                     k_palmdoc_warning, 0, "mobi", "Raw"},
        outcome_case{"header_length_7",
                     book_with([](mobi_params &s) { s.header_length_field = 7; }), -1,
                     "invalid MOBI header length", 0, "mobi", "<null>"},
        outcome_case{"header_length_0",
                     book_with([](mobi_params &s) { s.header_length_field = 0; }), -1,
                     "invalid MOBI header length", 0, "mobi", "<null>"},
        // The length field would lie past record 0: it is not taken from the
        // bytes of the next record.
        outcome_case{"header_length_outside_record0",
                     raw_book({bare_record0(20, 0, "MOBI"), exth_u32(232) + "next record"}), -1,
                     "invalid MOBI header length", 0, "mobi", "<null>"}),
    [](const auto &info) { return std::string(info.param.name); });

// Eight is the smallest length accepted, as 7 fails in the table above. The title still comes out
// right because the full name is located by fields at fixed places in record 0, not through the
// header length.
TEST(Mobi, HeaderLengthEightIsAccepted) {
    meta_holder m;
    ASSERT_EQ(parse(book_with([](mobi_params &s) { s.header_length_field = 8; }), m), 0);
    EXPECT_EQ(str(m->title), "Full Title");
    EXPECT_EQ(m->author, nullptr); // no EXTH block at 16 + 8
    EXPECT_EQ(last_error(), k_stale);
}

// ---- record 0 and the title ------------------------------------------------

TEST(Mobi, ReadsTheMetadataAndLeavesTheSlotAlone) {
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(basic()), m), 0);
    EXPECT_EQ(str(m->title), "Full Title");
    EXPECT_EQ(str(m->author), "Ann Lee");
    EXPECT_EQ(str(m->asin), "B000TEST");
    EXPECT_EQ(str(m->language), "en");
    EXPECT_EQ(str(m->format), "mobi");
    EXPECT_EQ(m->series, nullptr);
    EXPECT_EQ(m->series_index, nullptr);
    EXPECT_EQ(m->drm, 0);
    EXPECT_EQ(m->has_cover, 0);
    EXPECT_EQ(last_error(), k_stale);
}

TEST(Mobi, SingleRecordRunsToTheEndOfTheFile) {
    mobi_params s = basic();
    s.text_size = 0; // record 0 alone, its full name the last bytes of the file
    std::string f = build_mobi(s);
    // The count must really be 1: with no second list entry, only the end of the file can bound
    // record 0.
    ASSERT_EQ(f.substr(76, 2), std::string("\0\1", 2));
    // The full name's offset is stored at 84 in record 0 and counts from the start of that record,
    // hence the two additions.
    ASSERT_EQ(f.substr(record_at(f, 0) + be32(f, record_at(f, 0) + 84), 10), "Full Title");
    meta_holder m;
    ASSERT_EQ(parse(f, m), 0);
    EXPECT_EQ(str(m->title), "Full Title");
    EXPECT_EQ(str(m->author), "Ann Lee");
}

// The full name is pointed at the start of record 1: it is inside record 0
// only when record 0 runs to the end of the file.
TEST(Mobi, UnusableRecordOneOffsetMakesRecordZeroRunToTheEnd) {
    mobi_params s = basic();
    // This first build only measures record 0. Using its size as the full name's offset points the
    // name at the first byte of record 1, whose text begins with "<html>".
    const uint32_t r0_size = record0_size(build_mobi(s));
    s.full_name_offset = r0_size;
    s.full_name_length = 6;
    const std::string good = build_mobi(s);
    const uint32_t r0 = record_at(good, 0);
    const uint32_t len = static_cast<uint32_t>(good.size());
    {
        meta_holder m;
        ASSERT_EQ(parse(good, m), 0);
        // With a correct record 1 offset the name starts outside record 0, so the reader falls
        // back to the database name.
        EXPECT_EQ(str(m->title), "Database");
    }
    // These offsets put the end of record 0 at its start, before it, at the end of the file or
    // past it. Except for len, where both readings give the same end, each must be discarded in
    // favour of the end of the file. The six name bytes then count as part of record 0 and become
    // the title.
    for (uint32_t r1 : {r0, r0 - 1, 0u, len, len + 1, 0xFFFFFFFFu}) {
        std::string f = good;
        set_record_at(f, 1, r1);
        meta_holder m;
        ASSERT_EQ(parse(f, m), 0) << r1;
        EXPECT_EQ(str(m->title), "<html>") << "record 1 at " << r1;
    }
}

// Trailing spaces go, leading ones stay, and a NUL ends the name. The row of 32 letters fills its
// field with no NUL, so the reader must stop by length. An empty name gives an empty title, not a
// null one.
TEST(Mobi, DatabaseNameTrimming) {
    const std::pair<std::string, const char *> cases[] = {
        {"Padded", "Padded"},
        {"Trailing   ", "Trailing"},
        {"  Leading", "  Leading"},
        {std::string(32, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {std::string("Ab\0cd", 5), "Ab"},
        {"", ""},
    };
    for (const auto &[name, title] : cases) {
        mobi_params s = basic();
        // Without a full name the reader has to use the database name, which is the one under
        // test.
        s.full_name = "";
        s.db_name = name;
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m), 0);
        EXPECT_EQ(str(m->title), title) << "[" << name << "]";
    }
}

// Trailing spaces and NULs are removed in any mixture: "Name", a space, a NUL, a space and a NUL
// leave "Name". If no text is left, or the first byte is NUL, the database name takes over instead
// of an empty title.
TEST(Mobi, FullNameTrimmingAndFallback) {
    const std::pair<std::string, const char *> cases[] = {
        {"Name  ", "Name"},
        {std::string("Name \0 \0", 8), "Name"},
        {"   ", "Database"},
        {std::string("\0\0Hidden", 8), "Database"}, // "" as text
        {" Spaced Out", " Spaced Out"},
    };
    for (const auto &[full, title] : cases) {
        mobi_params s = basic();
        s.full_name = full;
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m), 0);
        EXPECT_EQ(str(m->title), title) << "[" << full << "]";
    }
}

TEST(Mobi, FullNameMustLieInsideRecordZero) {
    const std::string plain = build_mobi(basic());
    const uint32_t size = record0_size(plain);
    const uint32_t off = be32(plain, record_at(plain, 0) + 84);
    struct range_case {
        uint32_t off, len;
        const char *title;
    };
    // The name's end has to be computed in more than 32 bits. 0xFFFFFFF0 + 0x20 is 0x10 after
    // wrapping, which would look like an end well inside record 0. The first two rows differ by
    // one byte and fix the limit: a name may end exactly where record 0 ends.
    const range_case cases[] = {
        {off, size - off, "Full Title"},   // up to the last byte, padding trimmed
        {off, size - off + 1, "Database"}, // one byte past record 0
        {size, 1, "Database"},
        {0, 10, "Database"},             // offset 0 is "no full name"
        {off, 0, "Database"},            // and so is length 0
        {0xFFFFFFF0u, 0x20, "Database"}, // wraps around in 32 bits
        {off, 0xFFFFFFFFu, "Database"},
    };
    for (const auto &c : cases) {
        mobi_params s = basic();
        s.full_name_offset = c.off;
        s.full_name_length = c.len;
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m), 0);
        EXPECT_EQ(str(m->title), c.title) << c.off << "+" << c.len;
        // An unusable full name is not an error. The reader falls back without reporting anything.
        EXPECT_EQ(last_error(), k_stale);
    }
}

TEST(Mobi, FullNameAtOffsetZeroIsNoFullName) {
    const std::pair<uint32_t, const char *> cases[] = {{0, "Database"}, {1, "H"}};
    for (const auto &[off, title] : cases) {
        mobi_params s = basic();
        // 17480 is 0x4448, the bytes 'D' and 'H' in big-endian order. There is thus readable text
        // at offset 0, and the fallback can only come from the offset's special meaning.
        s.compression = 17480; // record 0 begins with the letters "DH"
        s.full_name_offset = off;
        // Both ranges end after byte 2, so "DH" would be the title if offset 0 counted, and offset
        // 1 gives "H".
        s.full_name_length = 2 - off;
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m), 0);
        EXPECT_EQ(str(m->title), title) << off;
    }
}

// The name's bytes at 40 to 43 are present at both sizes. Only the record's total size differs, so
// 99 against 100 shows that the reader asks for the whole 100 bytes before it uses the name
// fields.
TEST(Mobi, FullNameNeedsOneHundredBytesOfRecordZero) {
    // The full name is pointed at the index fields (0xFF bytes) at offset 40.
    for (size_t n : {99u, 100u}) {
        mobi_params s = basic();
        s.full_name_offset = 40;
        s.full_name_length = 4;
        s.record0_size = n;
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m), 0);
        EXPECT_EQ(str(m->title), n == 100 ? "\xFF\xFF\xFF\xFF" : "Database") << n;
    }
}

// Type 248 or version 8 makes a book "azw3"; version 7 with type 2 does not. Both values count
// only when record 0 has at least 40 bytes: at 39 even 248 gives "mobi". A record0 of 0 in the
// table means that the built size is kept.
TEST(Mobi, Flavour) {
    struct flavour_case {
        uint32_t type, version;
        size_t record0;
        const char *format;
    };
    const flavour_case cases[] = {
        {248, 6, 0, "azw3"},  {2, 8, 0, "azw3"},    {2, 6, 0, "mobi"},  {2, 7, 0, "mobi"},
        {248, 8, 0, "azw3"},  {248, 6, 36, "mobi"}, {2, 8, 39, "mobi"}, {2, 8, 40, "azw3"},
        {248, 6, 39, "mobi"}, {248, 6, 40, "azw3"},
    };
    for (const auto &c : cases) {
        mobi_params s = basic();
        s.mobi_type = c.type;
        s.file_version = c.version;
        if (c.record0)
            s.record0_size = c.record0;
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m), 0);
        EXPECT_EQ(str(m->format), c.format) << c.type << "/" << c.version << " in " << c.record0;
    }
    // Type and version both say "azw3" here, yet they are ignored because the book has no MOBI
    // header to hold them.
    mobi_params palm = basic();
    palm.palmdoc_only = true;
    palm.mobi_type = 248;
    palm.file_version = 8;
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(palm), m), 0);
    EXPECT_EQ(str(m->format), "mobi");
}

// ---- the EXTH block ----------------------------------------------------------

mobi_params bare_exth(std::vector<exth_record> records) {
    mobi_params s = basic();
    s.author.clear();
    s.asin.clear();
    s.language.clear();
    s.extra_exth = std::move(records);
    return s;
}

// Type 7 is skipped, and the empty author record does not count, so "First" is kept and "Second"
// ignored. Types 504 and 113 feed the same field, and the earlier one wins whichever type it has;
// the next test has them the other way round.
TEST(Mobi, ExthFirstRecordWithDataWins) {
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(bare_exth({{7, "unknown", {}},
                                          {100, "", {}},
                                          {100, "First", {}},
                                          {100, "Second", {}},
                                          {504, "ALT504", {}},
                                          {113, "B113", {}},
                                          {524, "de", {}},
                                          {524, "fr", {}}})),
                    m),
              0);
    EXPECT_EQ(str(m->author), "First");
    EXPECT_EQ(str(m->asin), "ALT504");
    EXPECT_EQ(str(m->language), "de");
}

TEST(Mobi, ExthAsinFromEitherType) {
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(bare_exth({{113, "B113", {}}, {504, "ALT504", {}}})), m), 0);
    EXPECT_EQ(str(m->asin), "B113");
}

// Unlike a record with no data, one made of spaces does claim the field. Trimming then leaves an
// empty string, and the later author is no longer considered.
TEST(Mobi, ExthRecordOfSpacesStillSetsTheField) {
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(bare_exth({{100, "   ", {}}, {100, "Later", {}}})), m), 0);
    ASSERT_NE(m->author, nullptr);
    EXPECT_EQ(str(m->author), "");
}

struct walk_case {
    const char *name;
    mobi_params book;
    const char *author, *asin, *language;
};

class MobiExthWalk : public ::testing::TestWithParam<walk_case> {};

// A defect in the EXTH block is never an error: the walk stops, the fields found so far stay, and
// the result is 0 with the message slot untouched. The title is checked too because it does not
// depend on the block.
TEST_P(MobiExthWalk, KeepsWhatComesBeforeTheDefect) {
    const auto &c = GetParam();
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(c.book), m), 0);
    EXPECT_EQ(str(m->author), c.author);
    EXPECT_EQ(str(m->asin), c.asin);
    EXPECT_EQ(str(m->language), c.language);
    EXPECT_EQ(str(m->title), "Full Title");
    EXPECT_EQ(last_error(), k_stale);
    testutil::expect_paths_agree(eb_parse_mobi, build_mobi(c.book), ".azw3");
}

mobi_params changed(void (*change)(mobi_params &)) {
    mobi_params s = basic(); // EXTH 100, 113, 524 in that order
    change(s);
    return s;
}

// Record 0 ends inside the third EXTH record; the block claims far more.
mobi_params cut_in_third_record() {
    mobi_params s = basic();
    s.db_name = "Full Title"; // the full name lies beyond the cut
    // The claimed length reaches far past record 0, so the end of the record has to be the limit
    // for the walk. Otherwise the third record would be completed from the bytes that follow.
    s.exth_length = 0xFFFFFF00u;
    // 16 + 232, the block head, author (8 + 7) and ASIN (8 + 8), 5 bytes of
    // the language record.
    s.record0_size = 248 + 12 + 15 + 16 + 5;
    return s;
}

// Block length fields around a single two-byte author record (10 bytes).
mobi_params author_block(uint32_t block_length) {
    mobi_params s = bare_exth({{100, "Al", {}}});
    // The block head takes 12 bytes and the record 8 + 2, so 22 fits exactly and 21 cuts the last
    // letter. With 19 only 7 bytes follow the head, fewer than a record's own 8-byte head.
    s.exth_length = block_length;
    return s;
}

// A record's length includes its 8-byte head, so 7 is impossible and 0 would never move the walk
// forward; both end it. The count and the block's end are separate limits, and the one reached
// first applies. Of the flags only 0x40 matters. A header length of 240 looks for the block at 256
// instead of 248, and 0xFFFFFFF0 + 16 would wrap to 0 in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, MobiExthWalk,
    ::testing::Values(
        walk_case{"complete", basic(), "Ann Lee", "B000TEST", "en"},
        walk_case{"length_7_ends_the_walk",
                  bare_exth({{524, "fr", {}}, {999, "xx", 7u}, {100, "Never", {}}}), "<null>",
                  "<null>", "fr"},
        walk_case{"length_0_ends_the_walk",
                  bare_exth({{524, "fr", {}}, {999, "", 0u}, {100, "Never", {}}}), "<null>",
                  "<null>", "fr"},
        walk_case{"record_past_block_end",
                  bare_exth({{524, "fr", {}}, {100, "Never", 5000u}, {113, "NEVER", {}}}), "<null>",
                  "<null>", "fr"},
        walk_case{"count_1", changed([](mobi_params &s) { s.exth_count = 1; }), "Ann Lee", "<null>",
                  "<null>"},
        walk_case{"count_0", changed([](mobi_params &s) { s.exth_count = 0; }), "<null>", "<null>",
                  "<null>"},
        walk_case{"count_larger_than_block",
                  changed([](mobi_params &s) { s.exth_count = 0xFFFFFFFFu; }), "Ann Lee",
                  "B000TEST", "en"},
        walk_case{"block_cut_at_record0", cut_in_third_record(), "Ann Lee", "B000TEST", "<null>"},
        walk_case{"block_holds_first_record_only",
                  changed([](mobi_params &s) { s.exth_length = 12 + 15; }), "Ann Lee", "<null>",
                  "<null>"},
        walk_case{"block_exactly_one_record", author_block(22), "Al", "<null>", "<null>"},
        walk_case{"block_one_byte_short", author_block(21), "<null>", "<null>", "<null>"},
        walk_case{"block_without_room_for_a_head", author_block(19), "<null>", "<null>", "<null>"},
        walk_case{"flag_clear", changed([](mobi_params &s) { s.exth_flags = 0x10; }), "<null>",
                  "<null>", "<null>"},
        walk_case{"flag_alone", changed([](mobi_params &s) { s.exth_flags = 0x40; }), "Ann Lee",
                  "B000TEST", "en"},
        walk_case{"header_length_misses_the_block",
                  changed([](mobi_params &s) { s.header_length_field = 240; }), "<null>", "<null>",
                  "<null>"},
        walk_case{"header_length_past_record0",
                  changed([](mobi_params &s) { s.header_length_field = 0xFFFFFFF0u; }), "<null>",
                  "<null>", "<null>"}),
    [](const auto &info) { return std::string(info.param.name); });

// 143 is below the size needed for the EXTH flags, 247 ends before the block, and 259 leaves 11 of
// the 12 head bytes. 274 cuts the author's last letter. At 275 the author is complete and the ASIN
// record has no byte left, so it stays null in each case. The full name lies beyond all these
// cuts, which is why the title is the database name.
TEST(Mobi, ExthBlockHeadMustFitInRecordZero) {
    // The block starts at 248; the author record fills 260 to 275.
    const std::pair<size_t, const char *> cases[] = {
        {143, "<null>"}, {247, "<null>"}, {259, "<null>"}, {274, "<null>"}, {275, "Ann Lee"}};
    for (const auto &[cut, author] : cases) {
        mobi_params s = basic();
        s.record0_size = cut;
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m), 0) << cut;
        EXPECT_EQ(str(m->author), author) << cut;
        EXPECT_EQ(m->asin, nullptr) << cut;
        EXPECT_EQ(str(m->title), "Database") << cut;
        EXPECT_EQ(last_error(), k_stale) << cut;
    }
}

// A record 0 whose EXTH block starts at 100, among the header fields, so that
// the EXTH flags word at 128 lies inside the data of its author record.
std::string overlapping_record0(size_t n) {
    std::string r(144, '\0');
    std::memcpy(&r[16], "MOBI", 4);
    ebgen::set_be32(r, 20, 84); // EXTH at 16 + 84
    std::memcpy(&r[100], "EXTH", 4);
    ebgen::set_be32(r, 104, 44);  // the block runs to 144
    ebgen::set_be32(r, 108, 1);   // one record
    ebgen::set_be32(r, 112, 100); // author, 12 data bytes from 120
    ebgen::set_be32(r, 116, 20);
    std::memcpy(&r[120], "Overlap!", 8);
    // Stored as 0, 0, 0, 0x40, this word also forms the last four of the author's 12 data bytes.
    // Its first NUL ends the text, so the author reads "Overlap!" without the flag byte.
    ebgen::set_be32(r, 128, 0x40); // the EXTH flags
    // Cutting comes last, since the writes above need all 144 bytes. At 143 only the final zero is
    // lost, and the author record, which ends at 132, stays whole.
    r.resize(n);
    return r;
}

// The flags word itself ends at 132 and is intact in both runs. The missing author at 143
// therefore comes from the reader's demand for 144 bytes and not from damaged data.
TEST(Mobi, ExthFlagsNeedOneHundredFortyFourBytesOfRecordZero) {
    for (size_t n : {143u, 144u}) {
        meta_holder m;
        ASSERT_EQ(parse(raw_book({overlapping_record0(n)}), m), 0);
        EXPECT_EQ(str(m->author), n == 144 ? "Overlap!" : "<null>") << n;
        EXPECT_EQ(str(m->title), "Raw");
    }
}

// ---- the cover ------------------------------------------------------------------

TEST(Mobi, CoverIsTheWholeRecordWithItsType) {
    // The type comes from the leading bytes and a least length. 0xFF 0xD8 needs one more byte of
    // any value to be a JPEG. The first byte 0x89 is enough for PNG in a record of 10 bytes, but
    // seven bytes of a real PNG signature are not. Anything else is still delivered, as
    // application/octet-stream.
    const std::pair<std::string, const char *> cases[] = {
        {ebgen::tiny_jpeg(5), "image/jpeg"},
        {ebgen::tiny_png(5), "image/png"},
        {"GIF89a and the rest", "application/octet-stream"},
        {"BM bitmap bytes", "application/octet-stream"},
        {"\x89PNG", "application/octet-stream"},
        {"\x89PNG\r\n\x1A", "application/octet-stream"},
        {"\x89 anything", "image/png"},
        {"\xFF\xD8", "application/octet-stream"},
        {std::string("\xFF\xD8\0", 3), "image/jpeg"},
    };
    for (const auto &[bytes, mime] : cases) {
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(with_cover(bytes)), m, 1), 0);
        EXPECT_EQ(m->has_cover, 1);
        EXPECT_EQ(cover_of(m), bytes) << mime;
        EXPECT_STREQ(m->cover_mime, mime);
    }
}

// The flag comes from the declaration in the EXTH block. The bytes, their length and the MIME type
// are filled in only on request, so a caller must not take an empty cover_mime to mean that there
// is no cover.
TEST(Mobi, CoverIsNotLoadedUnlessAskedFor) {
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(with_cover(ebgen::tiny_jpeg())), m, 0), 0);
    EXPECT_EQ(m->has_cover, 1);
    EXPECT_EQ(m->cover_data, nullptr);
    EXPECT_EQ(m->cover_len, 0u);
    EXPECT_STREQ(m->cover_mime, "");
}

TEST(Mobi, CoverInTheLastRecordRunsToTheEnd) {
    mobi_params s = with_cover(ebgen::tiny_png(3));
    s.images.resize(2); // the cover, image 1, is the last record
    std::string f = build_mobi(s);
    meta_holder m;
    ASSERT_EQ(parse(f, m, 1), 0);
    EXPECT_EQ(cover_of(m), ebgen::tiny_png(3));
    // No next offset marks the end of the last record, so the cover must reach the file's final
    // byte.
    EXPECT_EQ(f.substr(f.size() - m->cover_len), cover_of(m));
}

TEST(Mobi, LaterCoverOffsetDecides) {
    mobi_params s = with_cover(ebgen::tiny_png(4));
    // The regular record points at image 1, the first extra one at image 2, and the last holds
    // three bytes where four are needed. The last usable one wins, so image 2 is expected. This is
    // the opposite of the text fields, where the first wins.
    s.extra_exth = {{201, exth_u32(2), {}}, {201, std::string(3, '\0'), {}}}; // too short
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(s), m, 1), 0);
    EXPECT_EQ(cover_of(m), ebgen::tiny_jpeg(2));
}

TEST(Mobi, CoverOffsetUsesItsFirstFourBytes) {
    mobi_params s = with_cover(ebgen::tiny_png(4));
    // An empty cover drops the regular EXTH 201 record. The image is then put into its slot by
    // hand, so the longer record below is the only one that can lead to it.
    s.cover = "";
    s.images[1] = ebgen::tiny_png(4);
    s.extra_exth = {{201, exth_u32(1) + "extra", {}}};
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(s), m, 1), 0);
    EXPECT_EQ(cover_of(m), ebgen::tiny_png(4));
}

struct cover_case {
    const char *name;
    mobi_params book;
    int has_cover;
    // Whether bytes arrive when they are asked for. It can be false while has_cover is 1, because
    // a declared cover may point at a record that cannot be used.
    bool bytes;
};

class MobiCoverDecision : public ::testing::TestWithParam<cover_case> {};

TEST_P(MobiCoverDecision, DeclarationAndBytes) {
    const auto &c = GetParam();
    const std::string f = build_mobi(c.book);
    // The flag must be the same in both runs; only the bytes depend on the request. Unusable cover
    // data is not reported, and the rest of the metadata is still delivered.
    for (int want : {0, 1}) {
        meta_holder m;
        ASSERT_EQ(parse(f, m, want), 0);
        EXPECT_EQ(m->has_cover, c.has_cover) << "want_cover " << want;
        EXPECT_EQ(m->cover_data != nullptr, want && c.bytes) << "want_cover " << want;
        EXPECT_EQ(last_error(), k_stale);
        EXPECT_EQ(str(m->title), "Full Title");
    }
    testutil::expect_paths_agree(eb_parse_mobi, f, ".mobi");
}

mobi_params cover_changed(void (*change)(mobi_params &)) {
    mobi_params s = with_cover(ebgen::tiny_png(6));
    change(s);
    return s;
}

// The cover record's offset (or the next one) set to a value relative to the
// file, built in two steps because it depends on the built size.
mobi_params cover_extent(int which, int64_t relative_to_len) {
    mobi_params s = with_cover(ebgen::tiny_png(6));
    const std::string f = build_mobi(s);
    const uint32_t k = 1 + 1 + 1; // record 0, one text record, then images 0 and 1
    // INT64_MIN is a marker, not a distance: it selects the cover record's own start instead of a
    // position counted from the end of the file. Given to the following record, it makes the
    // cover's end equal to its start.
    const int64_t base = relative_to_len == INT64_MIN ? record_at(f, k) : int64_t(f.size());
    const int64_t value = relative_to_len == INT64_MIN ? base : base + relative_to_len;
    // With which = 0 the cover's own offset is replaced, with 1 that of the record after it, and
    // so the cover's end.
    s.offset_overrides = {{k + static_cast<uint32_t>(which), static_cast<uint32_t>(value)}};
    return s;
}

// Only the low 16 bits of first_image count: 0x10000 is 0 and means no cover, while 0xABCD0002 is
// 2, the first image after record 0 and one text record. The offset 0xFFFFFFFF also means no
// cover. A declared cover whose record is out of range, empty or past the file keeps has_cover at
// 1 but gives no bytes. An end exactly at the end of the file is valid.
INSTANTIATE_TEST_SUITE_P(
    Table, MobiCoverDecision,
    ::testing::Values(
        cover_case{"declared", with_cover(ebgen::tiny_png(6)), 1, true},
        cover_case{"no_201", changed([](mobi_params &) {}), 0, false},
        cover_case{"first_image_0", cover_changed([](mobi_params &s) { s.first_image = 0; }), 0,
                   false},
        cover_case{"first_image_low_bits_0",
                   cover_changed([](mobi_params &s) { s.first_image = 0x10000; }), 0, false},
        cover_case{"first_image_high_bits_ignored",
                   cover_changed([](mobi_params &s) { s.first_image = 0xABCD0002; }), 1, true},
        cover_case{"offset_ffffffff", cover_changed([](mobi_params &s) {
                       s.extra_exth = {{201, exth_u32(0xFFFFFFFFu), {}}};
                   }),
                   0, false},
        cover_case{"offset_too_short", cover_changed([](mobi_params &s) {
                       s.cover.clear(); // no regular EXTH 201
                       s.images[1] = ebgen::tiny_png(6);
                       s.extra_exth = {{201, std::string(3, '\0'), {}}};
                   }),
                   0, false},
        cover_case{"record_beyond_count", cover_changed([](mobi_params &s) {
                       s.extra_exth = {{201, exth_u32(500), {}}};
                   }),
                   1, false},
        cover_case{"record_count_excludes_it",
                   cover_changed([](mobi_params &s) { s.record_count = 3; }), 1, false},
        // 0xFFFF + 0xFFFF0002 is 1 (a text record) if the sum wraps.
        cover_case{"sum_does_not_wrap", cover_changed([](mobi_params &s) {
                       // The sum is 0x100000001, which only a type wider than 32 bits can hold. It
                       // then lies far above the record count, and no bytes are loaded.
                       s.first_image = 0xFFFF;
                       s.extra_exth = {{201, exth_u32(0xFFFF0002u), {}}};
                   }),
                   1, false},
        cover_case{"start_at_end_of_file", cover_extent(0, 0), 1, false},
        cover_case{"start_beyond_file", cover_extent(0, 1000), 1, false},
        cover_case{"end_equals_start", cover_extent(1, INT64_MIN), 1, false},
        cover_case{"end_beyond_file", cover_extent(1, 1), 1, false},
        cover_case{"end_at_end_of_file", cover_extent(1, 0), 1, true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Windows-1252 text ----------------------------------------------------------

bool valid_utf8(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes that the lead byte calls for: 0xC3 needs 1 and
        // 0xE2 needs 2. The value 9 marks a byte that cannot start a sequence, such as a lone
        // 0x80.
        size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        // A sequence cut off by the end of the string is refused here, which also keeps the loop
        // below inside the string.
        if (n == 9 || i + n >= s.size())
            return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

mobi_params latin_book(uint32_t encoding) {
    mobi_params s = basic();
    s.encoding = encoding;
    // Chosen for its special cases: 0x80 is the euro sign, 0x81 has no character in Windows-1252,
    // and 0xA0 is a no-break space directly before the two spaces to be trimmed.
    s.full_name = "Caf\xE9 \x80 \x81\xA0  ";
    s.author = "Ren\xE9";
    s.asin = "B\xD8";
    s.language = "fr-\xC7";
    return s;
}

// The unassigned 0x81 becomes U+0081 instead of being dropped or failing the book. The euro sign
// grows from one byte to three, so the converted text can be longer than its source.
TEST(Mobi, Windows1252TextsBecomeUtf8) {
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(latin_book(1252)), m), 0);
    // Trailing spaces are trimmed first; 0xA0 is no space, U+00A0 stays.
    EXPECT_EQ(str(m->title), "Caf\xC3\xA9 \xE2\x82\xAC \xC2\x81\xC2\xA0");
    EXPECT_EQ(str(m->author), "Ren\xC3\xA9");
    EXPECT_EQ(str(m->asin), "B\xC3\x98");
    EXPECT_EQ(str(m->language), "fr-\xC3\x87");
    for (const char *s : {m->title, m->author, m->asin, m->language})
        EXPECT_TRUE(valid_utf8(s)) << s;
}

// The conversion also covers the fallback title, after the trailing space has been trimmed.
TEST(Mobi, Windows1252DatabaseNameFallbackBecomesUtf8) {
    mobi_params s = basic();
    s.encoding = 1252;
    s.full_name = "";
    s.db_name = "Gr\xFC\xDF ";
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(s), m), 0);
    EXPECT_EQ(str(m->title), "Gr\xC3\xBC\xC3\x9F");
}

TEST(Mobi, OtherEncodingsKeepTheirBytes) {
    // 1252 << 8 has the right bytes one place too high. It must not match, so the field is
    // compared as a whole 32-bit number. For all four values the texts are still trimmed but keep
    // their bytes, even where these are not valid UTF-8.
    for (uint32_t enc : {65001u, 1251u, 0u, 1252u << 8}) {
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(latin_book(enc)), m), 0);
        EXPECT_EQ(str(m->title), "Caf\xE9 \x80 \x81\xA0") << enc;
        EXPECT_EQ(str(m->author), "Ren\xE9") << enc;
        EXPECT_EQ(str(m->asin), "B\xD8") << enc;
        EXPECT_EQ(str(m->language), "fr-\xC7") << enc;
    }
}

TEST(Mobi, PalmDocNameKeepsItsBytes) {
    mobi_params s = basic();
    s.palmdoc_only = true; // offset 28 still holds 1252, but there is no MOBI header
    s.encoding = 1252;
    s.db_name = "Caf\xE9";
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(s), m), 0);
    EXPECT_EQ(str(m->title), "Caf\xE9");
    EXPECT_EQ(last_error(), k_palmdoc_warning);
}

// The encoding field fills bytes 28 to 31, so a record of 31 bytes lacks its last one and the name
// is left unconverted. Both sizes are too small for a full name, hence the database name as the
// title.
TEST(Mobi, EncodingNeedsThirtyTwoBytesOfRecordZero) {
    for (size_t n : {31u, 32u}) {
        mobi_params s = basic();
        s.encoding = 1252;
        s.db_name = "Caf\xE9";
        s.record0_size = n;
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m), 0);
        EXPECT_EQ(str(m->title), n == 32 ? "Caf\xC3\xA9" : "Caf\xE9") << n;
    }
}

// ---- robustness ---------------------------------------------------------------

// Every prefix and every single-byte corruption of the header area gives 0, or
// -1 with a message; the sanitizer build checks that nothing is read outside
// the exact-size copy.
TEST(Mobi, TruncatedAndCorruptedBooksStayInBounds) {
    std::vector<std::string> books = {ebgen::sample_mobi(false), ebgen::sample_mobi(true)};
    for (const auto &book : books) {
        // Each length is tried up to 1200 bytes, where the headers and lists are; after that steps
        // of 97 keep the run short.
        for (size_t cut = 0; cut <= book.size(); cut += cut < 1200 ? 1 : 97) {
            for (int want : {0, 1}) {
                meta_holder m;
                int rc = parse(book.substr(0, cut), m, want);
                // A result of -1 must come with a message of the reader's own. If the stale text
                // survived a failure, the caller would be shown an unrelated message.
                ASSERT_TRUE(rc == 0 || (rc == -1 && last_error() != k_stale)) << cut;
            }
        }
        for (size_t at = 0; at < 700 && at < book.size(); ++at) {
            for (unsigned char v : {0x00, 0x07, 0xFF}) {
                // A fresh copy for each value, so exactly one byte differs from the valid book and
                // damage does not add up.
                std::string f = book;
                f[at] = static_cast<char>(v);
                meta_holder m;
                int rc = parse(f, m, 1);
                ASSERT_TRUE(rc == 0 || (rc == -1 && last_error() != k_stale)) << at;
                // Cover bytes are always a copy of a stretch of the file.
                ASSERT_TRUE(!m->cover_data || f.find(cover_of(m)) != std::string::npos) << at;
            }
        }
    }
}

// ---- the generator ---------------------------------------------------------------

TEST(MobiGenerator, LaysOutRecordsAsDeclared) {
    mobi_params s = with_cover(ebgen::tiny_jpeg(8));
    // Text is split into records of 4096 bytes, so 10000 gives 4096 + 4096 + 1808.
    s.text_size = 10000; // three text records
    s.trailer = true;
    const std::string f = build_mobi(s);
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(f[76]) << 8 |
                                             static_cast<unsigned char>(f[77]));
    // Record 0, three text records, three images and three trailer records. The images are thus
    // records 4 to 6, the cover in slot 1 is record 5, and the trailer starts at 7.
    ASSERT_EQ(n, 1u + 3 + 3 + 3);
    for (uint32_t i = 1; i < n; ++i)
        ASSERT_LT(record_at(f, i - 1), record_at(f, i));
    const uint32_t r0 = record_at(f, 0);
    EXPECT_EQ(f.substr(r0 + 16, 4), "MOBI");
    EXPECT_EQ(be32(f, r0 + 108), 4u); // first image after three text records
    EXPECT_EQ(record_at(f, 2) - record_at(f, 1), 4096u);
    EXPECT_EQ(record_at(f, 4) - record_at(f, 3), 10000u - 8192u);
    EXPECT_EQ(f.substr(record_at(f, 5), record_at(f, 6) - record_at(f, 5)), ebgen::tiny_jpeg(8));
    EXPECT_EQ(f.substr(record_at(f, 7), 4), "FLIS");
    EXPECT_EQ(f.substr(record_at(f, 8), 4), "FCIS");
    EXPECT_EQ(f.substr(f.size() - 4), "\xE9\x8E\x0D\x0A");
}

TEST(MobiGenerator, LargeBooksReachTheirSize) {
    mobi_params s = basic();
    s.text_size = 12u << 20;
    const std::string f = build_mobi(s);
    EXPECT_GT(f.size(), s.text_size);
    // 12 MiB make 3072 text records, whose list entries alone take 24576 bytes. The limit of 64
    // KiB leaves room for these, record 0 and the header, but not for a second copy of the text.
    EXPECT_LT(f.size(), s.text_size + 64 * 1024);
    meta_holder m;
    ASSERT_EQ(parse(f, m), 0);
    EXPECT_EQ(str(m->title), "Full Title");
}

// ---- through the exported entry points -----------------------------------------

std::string book_json(const char *format, const char *title, const char *author,
                      const char *language, bool cover, const char *asin) {
    std::string j =
        std::string("{\"drm\":false,\"format\":\"") + format + "\",\"title\":\"" + title +
        "\",\"author\":\"" + author + "\",\"language\":\"" + language +
        "\",\"series\":\"\",\"series_index\":\"\",\"has_cover\":" + (cover ? "true" : "false");
    // An empty ASIN leaves its key out, as the renderer does. The texts are inserted without
    // escaping, so callers must pass values that need none.
    if (*asin)
        j += std::string(",\"asin\":\"") + asin + "\"";
    return j + "}";
}

std::optional<std::string> info_after_stale(const std::string &path) {
    // The exported functions are expected to clear the slot when they succeed without a warning,
    // unlike the readers, which leave it alone. Starting from a stale message makes that clearing
    // visible.
    eb_set_error("%s", k_stale);
    return testutil::info(path);
}

int cover_after_stale(const std::string &path, const std::string &out) {
    eb_set_error("%s", k_stale);
    return ebook_extract_cover(path.c_str(), out.c_str());
}

TEST(MobiEndToEnd, ExtensionsAndSniffedContent) {
    temp_dir d;
    const std::string book = build_mobi(with_cover(ebgen::tiny_png(9)));
    // Two of the names below have no known book extension, so these eight bytes are what lets the
    // content be recognised.
    ASSERT_EQ(book.substr(60, 8), "BOOKMOBI");
    for (const char *name : {"a.mobi", "b.azw", "c.AZW3", "sniffed", "d.bin"}) {
        const std::string p = d.write(name, book);
        auto json = info_after_stale(p);
        ASSERT_TRUE(json) << name << ": " << last_error();
        // The format is "mobi" even for the file named .AZW3, because it comes from the type and
        // version in the header and not from the file name.
        EXPECT_EQ(*json, book_json("mobi", "Full Title", "Ann Lee", "en", true, "B000TEST"));
        EXPECT_EQ(last_error(), "") << name;
        const std::string out = d.path() + "/" + name + ".cover";
        ASSERT_EQ(cover_after_stale(p, out), 0) << last_error();
        EXPECT_EQ(last_error(), "");
        EXPECT_EQ(testutil::read_file(out), ebgen::tiny_png(9)) << name;
    }
}

TEST(MobiEndToEnd, SampleBooks) {
    temp_dir d;
    struct sample_case {
        bool azw3;
        const char *name, *json, *mime_start;
    };
    const sample_case cases[] = {
        {false, "The Quiet Shore.mobi",
         "{\"drm\":false,\"format\":\"mobi\",\"title\":\"The Quiet Shore\",\"author\":\"Tomas "
         "Reed\",\"language\":\"en\",\"series\":\"\",\"series_index\":\"\",\"has_cover\":true,"
         "\"asin\":\"B0QUIETSH1\"}",
         "\xFF\xD8"},
        {true, "Harbour Lights.azw3",
         "{\"drm\":false,\"format\":\"azw3\",\"title\":\"Harbour Lights\",\"author\":\"Ines "
         "Marlow\",\"language\":\"en\",\"series\":\"\",\"series_index\":\"\",\"has_cover\":true,"
         "\"asin\":\"B0HARBOUR3\"}",
         "\x89PNG"},
    };
    for (const auto &c : cases) {
        const std::string p = d.write(c.name, ebgen::sample_mobi(c.azw3));
        EXPECT_EQ(info_after_stale(p), std::optional<std::string>(c.json));
        const std::string out = p + ".img";
        ASSERT_EQ(cover_after_stale(p, out), 0) << last_error();
        auto written = testutil::read_file(out);
        ASSERT_TRUE(written);
        // The file must equal the generator's own image byte for byte; the next check only
        // confirms that each sample has the kind of image its row names.
        EXPECT_EQ(*written, ebgen::sample_mobi_params(c.azw3).cover);
        EXPECT_EQ(written->rfind(c.mime_start, 0), 0u);
    }
}

TEST(MobiEndToEnd, Windows1252BookGivesUtf8Json) {
    temp_dir d;
    mobi_params s = basic();
    s.encoding = 1252;
    s.full_name = "Caf\xE9";
    s.author = "Ren\xE9";
    auto json = info_after_stale(d.write("latin.azw", build_mobi(s)));
    ASSERT_TRUE(json) << last_error();
    EXPECT_TRUE(valid_utf8(*json));
    // The raw 0xE9 of both names would make the JSON invalid UTF-8. Comparing the whole text also
    // shows that the untouched ASCII fields pass through the conversion unchanged.
    EXPECT_EQ(*json, book_json("mobi", "Caf\xC3\xA9", "Ren\xC3\xA9", "en", false, "B000TEST"));
}

// Reading the information succeeds for a locked book, with drm true and empty texts, while the
// message stays in the slot to explain why. Extracting the cover fails with the same message and
// must leave no output file, although the book does declare a cover.
TEST(MobiEndToEnd, DrmBookRendersWithItsMessage) {
    const char msg[] = "DRM protected MOBI (encryption type 2); will not decrypt";
    temp_dir d;
    mobi_params s = with_cover(ebgen::tiny_jpeg());
    s.encryption = 2;
    for (const char *name : {"locked.azw", "locked"}) {
        const std::string p = d.write(name, build_mobi(s));
        auto json = info_after_stale(p);
        ASSERT_TRUE(json) << name;
        EXPECT_EQ(*json, "{\"drm\":true,\"format\":\"mobi\",\"title\":\"\",\"author\":\"\","
                         "\"language\":\"\",\"series\":\"\",\"series_index\":\"\","
                         "\"has_cover\":false}");
        EXPECT_EQ(last_error(), msg);
        const std::string out = p + ".jpg";
        EXPECT_EQ(cover_after_stale(p, out), -1);
        EXPECT_EQ(last_error(), msg);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Success does not always empty the slot: the reader's warning stays beside a valid result. A
// following cover request replaces it with its own error, since a PalmDOC book gives no cover.
TEST(MobiEndToEnd, PalmDocWarningStaysAfterSuccess) {
    temp_dir d;
    mobi_params s = basic();
    s.palmdoc_only = true;
    s.db_name = "Palm Book";
    const std::string p = d.write("palm.mobi", build_mobi(s));
    auto json = info_after_stale(p);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, book_json("mobi", "Palm Book", "", "", false, ""));
    EXPECT_EQ(last_error(), k_palmdoc_warning);
    const std::string out = p + ".jpg";
    EXPECT_EQ(cover_after_stale(p, out), -1);
    EXPECT_EQ(last_error(), "no cover image found");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(MobiEndToEnd, BookWithoutCoverBytes) {
    temp_dir d;
    // Declared, but the cover record does not exist.
    mobi_params s = with_cover(ebgen::tiny_jpeg());
    // This later EXTH 201 overrides the regular one and points past the last record. The JSON
    // therefore still says that there is a cover, while extracting it fails.
    s.extra_exth = {{201, exth_u32(400), {}}};
    const std::string p = d.write("gone.mobi", build_mobi(s));
    auto json = info_after_stale(p);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, book_json("mobi", "Full Title", "Ann Lee", "en", true, "B000TEST"));
    const std::string out = p + ".jpg";
    EXPECT_EQ(cover_after_stale(p, out), -1);
    EXPECT_EQ(last_error(), "no cover image found");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(MobiEndToEnd, FailureGivesNullAndTheReadersMessage) {
    temp_dir d;
    // Three entries need 24 bytes of list after the header and only 23 are present.
    const std::string p = d.write("cut.mobi", palm_header(3) + std::string(23, '\0'));
    EXPECT_EQ(info_after_stale(p), std::nullopt);
    EXPECT_EQ(last_error(), "MOBI record list truncated");
}

TEST(MobiEndToEnd, LargeBookCoverByteForByte) {
    temp_dir d;
    // The cover is one record of more than 3 MiB, far larger than a 16-bit size could describe. It
    // follows 2304 text records and one image, so it is record 2306, and its list entry lies deep
    // inside a long list.
    mobi_params s = with_cover(std::string(ebgen::tiny_jpeg(2)) + std::string(3u << 20, '\x5A'));
    s.text_size = 9u << 20;
    const std::string p = d.write("big.azw3", build_mobi(s));
    auto json = info_after_stale(p);
    ASSERT_TRUE(json) << last_error();
    EXPECT_EQ(*json, book_json("mobi", "Full Title", "Ann Lee", "en", true, "B000TEST"));
    const std::string out = p + ".jpg";
    ASSERT_EQ(cover_after_stale(p, out), 0) << last_error();
    EXPECT_EQ(testutil::read_file(out), s.cover);
}

} // namespace
