// SPDX-License-Identifier: MIT
// The metadata record and its JSON text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "test_util.h"

using testutil::meta_holder;
using testutil::take;

namespace {

// An absent JSON text turns into "<null>", so a failed rendering shows up as a plain mismatch in
// the comparing tests.
std::string render(const eb_meta *m) {
    auto json = take(eb_meta_to_json(m));
    return json ? *json : "<null>";
}

TEST(MetaJson, ZeroedRecord) {
    meta_holder m;
    EXPECT_EQ(render(m.get()), "{\"drm\":false,\"format\":\"\",\"title\":\"\",\"author\":\"\","
                               "\"language\":\"\",\"series\":\"\",\"series_index\":\"\","
                               "\"has_cover\":false}");
}

// The whole text is compared, which pins the order as well as the values: asin and cover_mime
// follow has_cover here, while the zeroed record above has neither key.
TEST(MetaJson, FilledRecordKeepsKeyOrder) {
    meta_holder m;
    m->format = eb_strdup("mobi");
    m->title = eb_strdup("T");
    m->author = eb_strdup("A");
    m->language = eb_strdup("en");
    m->series = eb_strdup("S");
    m->series_index = eb_strdup("1.5");
    m->asin = eb_strdup("B00X");
    m->has_cover = 1;
    std::strcpy(m->cover_mime, "image/png");
    EXPECT_EQ(render(m.get()),
              "{\"drm\":false,\"format\":\"mobi\",\"title\":\"T\",\"author\":\"A\","
              "\"language\":\"en\",\"series\":\"S\",\"series_index\":\"1.5\","
              "\"has_cover\":true,\"asin\":\"B00X\",\"cover_mime\":\"image/png\"}");
}

TEST(MetaJson, EmptyAsinIsLeftOutEmptyTitleIsNot) {
    meta_holder m;
    m->asin = eb_strdup("");
    m->title = eb_strdup("");
    std::string json = render(m.get());
    EXPECT_EQ(json.find("asin"), std::string::npos);
    EXPECT_NE(json.find("\"title\":\"\""), std::string::npos);
}

// The has_cover field stays 0; a non-null pointer with a length of 1 is enough. The byte's value
// is never set because only its presence counts.
TEST(MetaJson, CoverBytesCountAsCover) {
    meta_holder m;
    m->cover_data = static_cast<unsigned char *>(std::malloc(1));
    m->cover_len = 1;
    EXPECT_NE(render(m.get()).find("\"has_cover\":true"), std::string::npos);
}

TEST(MetaJson, DrmRecordRendersDrmFirst) {
    meta_holder m;
    m->format = eb_strdup("epub");
    m->drm = 1;
    // rfind with position 0 can match only at the start of the text, so this is a prefix test.
    EXPECT_EQ(render(m.get()).rfind("{\"drm\":true,\"format\":\"epub\",\"title\":\"\"", 0), 0u);
}

struct escape_case {
    std::string title;
    std::string written;
};

// Quotes, backslashes and control bytes below 0x20 are escaped, with upper-case hex digits. 0x7F,
// the slash and bytes that are not valid UTF-8 pass through unchanged.
TEST(MetaJson, Escaping) {
    const escape_case cases[] = {
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"a\nb\tc\rd\be\ff", "a\\nb\\tc\\rd\\be\\ff"},
        {"\x01\x1f", "\\u0001\\u001F"},
        {"\x7f", "\x7f"},
        {"a/b", "a/b"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"Latin-1 \xE9", "Latin-1 \xE9"},
        {"\xFF\xFE\xC3", "\xFF\xFE\xC3"},
    };
    for (const auto &c : cases) {
        meta_holder m;
        m->title = eb_strdup(c.title.c_str());
        std::string json = render(m.get());
        EXPECT_NE(json.find("\"title\":\"" + c.written + "\""), std::string::npos) << json;
    }
}

TEST(MetaJson, LongCoverMimeIsBounded) {
    meta_holder m;
    std::memset(m->cover_mime, 'x', sizeof m->cover_mime); // no NUL at all
    std::string json = render(m.get());
    // The closing quote right after 64 letters proves that the field's size bounds the read when
    // no NUL does.
    EXPECT_NE(json.find("\"cover_mime\":\"" + std::string(64, 'x') + "\"}"), std::string::npos);
}

// Repeated calls rely on the first one setting the freed pointers to null, so the record can also
// be filled again in between.
TEST(MetaFree, TwiceAndOnZeroedRecordIsHarmless) {
    eb_meta m;
    eb_meta_init(&m);
    eb_meta_free(&m);
    m.title = eb_strdup("x");
    m.cover_data = static_cast<unsigned char *>(std::malloc(4));
    eb_meta_free(&m);
    EXPECT_EQ(m.title, nullptr);
    EXPECT_EQ(m.cover_data, nullptr);
    eb_meta_free(&m);
}

} // namespace
