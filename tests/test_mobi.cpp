// The Mobipocket/AZW/AZW3 reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gen_common.h"
#include "mobi_gen.h"
#include "test_util.h"

using ebgen::build_mobi;
using ebgen::mobi_spec;
using testutil::last_error;
using testutil::meta_holder;
using testutil::parse_with;
using testutil::str;
using testutil::temp_dir;

namespace {

int parse(const std::string &bytes, meta_holder &m, int want_cover = 0) {
    eb_set_error("stale message");
    return parse_with(eb_parse_mobi, bytes, m.get(), want_cover);
}

mobi_spec basic() {
    mobi_spec s;
    s.db_name = "Database";
    s.full_name = "Full Title";
    s.author = "Ann Lee";
    s.asin = "B000TEST";
    s.language = "en";
    return s;
}

// A PalmDB header announcing n records and nothing else.
std::string palm_header(uint16_t n) {
    std::string f(78, '\0');
    std::memcpy(&f[60], "BOOKMOBI", 8);
    ebgen::set_be16(f, 76, n);
    return f;
}

struct failure_case {
    const char *name;
    std::string bytes;
    const char *message;
    int drm;
    const char *format;
};

class MobiFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(MobiFailure, FailsWithItsMessage) {
    const auto &c = GetParam();
    meta_holder m;
    EXPECT_EQ(parse(c.bytes, m), -1);
    EXPECT_EQ(last_error(), c.message);
    EXPECT_EQ(m->drm, c.drm);
    EXPECT_EQ(str(m->format), c.format);
    EXPECT_EQ(m->title, nullptr);
}

std::string with_record0_at(uint32_t off) {
    std::string f = palm_header(1);
    ebgen::put_be32(f, off);
    ebgen::put_be32(f, 0);
    f.append(20, 'x');
    return f;
}

std::string drm_book(uint16_t type) {
    mobi_spec s = basic();
    s.encryption = type;
    return build_mobi(s);
}

std::string bad_header_length() {
    mobi_spec s = basic();
    s.mobi_header_length = 7;
    return build_mobi(s);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MobiFailure,
    ::testing::Values(
        failure_case{"short", std::string(77, 'x'), "MOBI too short for PalmDB header", 0,
                     "<null>"},
        failure_case{"no_records", palm_header(0), "MOBI has no records", 0, "mobi"},
        failure_case{"list_truncated", palm_header(2) + std::string(15, '\0'),
                     "MOBI record list truncated", 0, "mobi"},
        failure_case{"record0_past_end", with_record0_at(106), "MOBI record 0 offset invalid", 0,
                     "mobi"},
        failure_case{"record0_small", with_record0_at(91), "MOBI record 0 too small", 0, "mobi"},
        failure_case{"drm", drm_book(2), "DRM protected MOBI (encryption type 2); will not decrypt",
                     1, "mobi"},
        failure_case{"bad_header_length", bad_header_length(), "invalid MOBI header length", 0,
                     "mobi"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Mobi, ReadsTheMetadata) {
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(basic()), m), 0);
    EXPECT_EQ(str(m->title), "Full Title");
    EXPECT_EQ(str(m->author), "Ann Lee");
    EXPECT_EQ(str(m->asin), "B000TEST");
    EXPECT_EQ(str(m->language), "en");
    EXPECT_EQ(str(m->format), "mobi");
    EXPECT_EQ(m->series, nullptr);
    EXPECT_EQ(m->has_cover, 0);
    EXPECT_EQ(last_error(), "stale message"); // readers do not clear the slot
}

TEST(Mobi, SingleRecordRunsToTheEnd) {
    mobi_spec s = basic();
    s.text_size = 0;
    std::string f = build_mobi(s);
    meta_holder m;
    ASSERT_EQ(parse(f, m), 0);
    EXPECT_EQ(str(m->title), "Full Title");
}

TEST(Mobi, BadRecordOneMakesRecordZeroRunToTheEnd) {
    for (uint32_t r1 : {0u, 50u, 0x7FFFFFFFu}) {
        mobi_spec s = basic();
        s.offset_overrides = {{1, r1}};
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m), 0) << r1;
        EXPECT_EQ(str(m->author), "Ann Lee") << r1;
    }
}

TEST(Mobi, PalmDocOnlyWarnsAndUsesTheDatabaseName) {
    mobi_spec s = basic();
    s.palmdoc_only = true;
    s.db_name = "Palm Book";
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(s), m), 0);
    EXPECT_EQ(str(m->title), "Palm Book");
    EXPECT_EQ(str(m->format), "mobi");
    EXPECT_EQ(last_error(), "no MOBI header (PalmDOC-only); limited support");
}

TEST(Mobi, TitleFallsBackToTheDatabaseName) {
    for (const char *full : {"", "   "}) {
        mobi_spec s = basic();
        s.full_name = full;
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m), 0);
        EXPECT_EQ(str(m->title), "Database") << "[" << full << "]";
    }
}

struct flavour_case {
    uint32_t type, version;
    const char *format;
};

TEST(Mobi, Flavour) {
    const flavour_case cases[] = {
        {248, 6, "azw3"}, {2, 8, "azw3"}, {2, 6, "mobi"}, {248, 8, "azw3"}};
    for (const auto &c : cases) {
        mobi_spec s = basic();
        s.mobi_type = c.type;
        s.file_version = c.version;
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m), 0);
        EXPECT_EQ(str(m->format), c.format) << c.type << "/" << c.version;
    }
    // A 36-byte record 0 with the magic has no room for the flavour fields.
    mobi_spec s = basic();
    s.mobi_type = 248;
    s.record0_size = 36;
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(s), m), 0);
    EXPECT_EQ(str(m->format), "mobi");
    EXPECT_EQ(str(m->title), "Database");
}

TEST(Mobi, ExthFirstRecordWinsEmptyOnesAreSkipped) {
    mobi_spec s = basic();
    s.author.clear();
    s.asin.clear();
    s.extra_exth = {{100, "", {}},
                    {100, "First", {}},
                    {100, "Second", {}},
                    {504, "ALT504", {}},
                    {113, "B113", {}}};
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(s), m), 0);
    EXPECT_EQ(str(m->author), "First");
    EXPECT_EQ(str(m->asin), "ALT504");
}

TEST(Mobi, ShortExthRecordEndsTheWalk) {
    mobi_spec s = basic();
    s.author.clear();
    s.language.clear();
    s.extra_exth = {{524, "fr", {}}, {999, "xx", 7u}, {100, "Never", {}}};
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(s), m), 0);
    EXPECT_EQ(str(m->language), "fr");
    EXPECT_EQ(m->author, nullptr);
}

TEST(Mobi, ExthBlockLengthIsCutAtRecordZero) {
    mobi_spec s = basic();
    s.exth_length = 0xFFFFFF00u;
    s.exth_count = 0xFFFFFFFFu;
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(s), m), 0);
    EXPECT_EQ(str(m->author), "Ann Lee");
    EXPECT_EQ(str(m->language), "en");
}

TEST(Mobi, ExthCountLimitsTheWalk) {
    mobi_spec s = basic(); // author, asin, language in that order
    s.exth_count = 1;
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(s), m), 0);
    EXPECT_EQ(str(m->author), "Ann Lee");
    EXPECT_EQ(m->asin, nullptr);
}

mobi_spec with_cover(const std::string &cover) {
    mobi_spec s = basic();
    s.cover = cover;
    s.images = {ebgen::tiny_jpeg(1), ebgen::tiny_jpeg(2)};
    s.cover_index = 1;
    return s;
}

TEST(Mobi, CoverIsTheWholeRecordWithItsType) {
    const std::pair<std::string, const char *> cases[] = {
        {ebgen::tiny_jpeg(5), "image/jpeg"},
        {ebgen::tiny_png(5), "image/png"},
        {"GIF89a and the rest", "application/octet-stream"},
        {"\x89PNG", "application/octet-stream"},
        {"\xFF\xD8", "application/octet-stream"},
    };
    for (const auto &[bytes, mime] : cases) {
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(with_cover(bytes)), m, 1), 0);
        EXPECT_EQ(m->has_cover, 1);
        ASSERT_EQ(m->cover_len, bytes.size()) << mime;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(m->cover_data), m->cover_len), bytes);
        EXPECT_STREQ(m->cover_mime, mime);
    }
}

TEST(Mobi, CoverInTheLastRecordRunsToTheEnd) {
    mobi_spec s = with_cover(ebgen::tiny_png(3));
    s.images.resize(1);
    s.cover_index = 1; // the last record
    std::string f = build_mobi(s);
    meta_holder m;
    ASSERT_EQ(parse(f, m, 1), 0);
    EXPECT_EQ(m->cover_len, ebgen::tiny_png(3).size());
    EXPECT_EQ(f.substr(f.size() - m->cover_len),
              std::string(reinterpret_cast<char *>(m->cover_data), m->cover_len));
}

TEST(Mobi, CoverDecision) {
    {
        mobi_spec s = with_cover(ebgen::tiny_jpeg());
        s.first_image = 0;
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m, 1), 0);
        EXPECT_EQ(m->has_cover, 0);
    }
    {
        mobi_spec s = with_cover(ebgen::tiny_jpeg());
        s.cover_index = 0xFFFFFFFFu;
        s.images.clear();
        s.cover = "";
        std::string off;
        ebgen::put_be32(off, 0xFFFFFFFFu);
        s.extra_exth = {{201, off, {}}};
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m, 1), 0);
        EXPECT_EQ(m->has_cover, 0);
    }
    {
        // A cover record that does not exist still counts as declared without
        // the bytes, and gives no bytes when they are asked for.
        mobi_spec s = with_cover(ebgen::tiny_jpeg());
        std::string off;
        ebgen::put_be32(off, 500);
        s.extra_exth = {{201, off, {}}}; // the later 201 decides
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m, 0), 0);
        EXPECT_EQ(m->has_cover, 1);
        meta_holder c;
        ASSERT_EQ(parse(build_mobi(s), c, 1), 0);
        EXPECT_EQ(c->has_cover, 1);
        EXPECT_EQ(c->cover_data, nullptr);
    }
    {
        mobi_spec s = with_cover(ebgen::tiny_jpeg());
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m, 0), 0);
        EXPECT_EQ(m->has_cover, 1);
        EXPECT_EQ(m->cover_data, nullptr);
        EXPECT_STREQ(m->cover_mime, "");
    }
}

TEST(Mobi, Windows1252TextBecomesUtf8) {
    mobi_spec s = basic();
    s.encoding = 1252;
    s.full_name = "Caf\xE9 \x80";
    s.author = "Ren\xE9";
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(s), m), 0);
    EXPECT_EQ(str(m->title), "Caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(str(m->author), "Ren\xC3\xA9");
}

TEST(Mobi, Windows1252DatabaseNameFallbackBecomesUtf8) {
    mobi_spec s = basic();
    s.encoding = 1252;
    s.full_name = "";
    s.db_name = "Gr\xFC\xDF";
    meta_holder m;
    ASSERT_EQ(parse(build_mobi(s), m), 0);
    EXPECT_EQ(str(m->title), "Gr\xC3\xBC\xC3\x9F");
}

TEST(Mobi, OtherEncodingsKeepTheirBytes) {
    for (uint32_t enc : {65001u, 1251u, 0u}) {
        mobi_spec s = basic();
        s.encoding = enc;
        s.full_name = "Caf\xE9";
        meta_holder m;
        ASSERT_EQ(parse(build_mobi(s), m), 0);
        EXPECT_EQ(str(m->title), "Caf\xE9") << enc;
    }
}

TEST(Mobi, EndToEndThroughTheEntryPoints) {
    temp_dir d;
    std::string book = build_mobi(with_cover(ebgen::tiny_png(9)));
    for (const char *name : {"a.mobi", "b.azw", "c.AZW3", "sniffed"}) {
        std::string p = d.write(name, book);
        auto json = testutil::info(p);
        ASSERT_TRUE(json) << name << ": " << last_error();
        EXPECT_EQ(*json, "{\"drm\":false,\"format\":\"mobi\",\"title\":\"Full Title\",\"author\":"
                         "\"Ann Lee\",\"language\":\"en\",\"series\":\"\",\"series_index\":\"\","
                         "\"has_cover\":true,\"asin\":\"B000TEST\"}");
        std::string out = d.path() + "/" + name + ".cover";
        ASSERT_EQ(ebook_extract_cover(p.c_str(), out.c_str()), 0) << last_error();
        EXPECT_EQ(testutil::read_file(out), ebgen::tiny_png(9));
    }
}

TEST(Mobi, DrmBookStillRendersThroughInfo) {
    temp_dir d;
    std::string p = d.write("locked.azw", drm_book(2));
    auto json = testutil::info(p);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, "{\"drm\":true,\"format\":\"mobi\",\"title\":\"\",\"author\":\"\","
                     "\"language\":\"\",\"series\":\"\",\"series_index\":\"\","
                     "\"has_cover\":false}");
    EXPECT_EQ(last_error(), "DRM protected MOBI (encryption type 2); will not decrypt");
    std::string out = d.path() + "/c.jpg";
    EXPECT_EQ(ebook_extract_cover(p.c_str(), out.c_str()), -1);
    EXPECT_EQ(last_error(), "DRM protected MOBI (encryption type 2); will not decrypt");
}

TEST(Mobi, PalmDocWarningStaysAfterInfo) {
    temp_dir d;
    mobi_spec s = basic();
    s.palmdoc_only = true;
    std::string p = d.write("palm.mobi", build_mobi(s));
    ASSERT_TRUE(testutil::info(p));
    EXPECT_EQ(last_error(), "no MOBI header (PalmDOC-only); limited support");
}

} // namespace
