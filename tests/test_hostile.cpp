// SPDX-License-Identifier: MIT
// Hostile and broken files: every sample book truncated, zeroed and flipped,
// and size bombs of every format. Nothing may crash, hang, leak or read
// outside its input, and every failure must be one of the library's messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "epub_gen.h"
#include "fb2_gen.h"
#include "gen_common.h"
#include "samples.h"
#include "test_util.h"
#include "zip_gen.h"

namespace {

using testutil::meta_holder;
using testutil::parse_with;
using testutil::temp_dir;

using reader_fn = int (*)(const char *, size_t, eb_meta *, int);

// Every message a reader or the frame may leave, as fixed texts or prefixes.
const char *const k_messages[] = {
    "MOBI too short for PalmDB header",
    "MOBI record list truncated",
    "MOBI has no records",
    "MOBI record 0 offset invalid",
    "MOBI record 0 too small",
    "DRM protected MOBI (encryption type ",
    "no MOBI header (PalmDOC-only); limited support",
    "invalid MOBI header length",
    "bad zip / not a valid EPUB archive",
    "DRM protected EPUB (encryption.xml present); will not decrypt",
    "missing META-INF/container.xml",
    "no rootfile in container.xml",
    "malformed rootfile",
    "rootfile missing full-path",
    "missing zip entry: ",
    "DRM/encrypted FB2 detected; will not decrypt",
    "unsupported ebook format: ",
    "no cover image found",
};

bool known_message(const std::string &m) {
    for (const char *k : k_messages)
        if (m.rfind(k, 0) == 0)
            return true;
    return false;
}

reader_fn reader_for(const std::string &name) {
    std::string ext = name.substr(name.rfind('.') + 1);
    if (ext == "epub")
        return eb_parse_epub;
    if (ext == "fb2")
        return eb_parse_fb2;
    return eb_parse_mobi;
}

// Runs the reader both ways on bytes and checks the outcome's shape.
void check_reader(reader_fn reader, const std::string &bytes, const std::string &what) {
    for (int want_cover : {0, 1}) {
        meta_holder m;
        eb_clear_error();
        int rc = parse_with(reader, bytes, m.get(), want_cover);
        std::string msg = testutil::last_error();
        ASSERT_TRUE(rc == 0 || rc == -1) << what;
        if (rc == -1) {
            EXPECT_TRUE(known_message(msg)) << what << ": " << msg;
        } else {
            EXPECT_TRUE(msg.empty() || known_message(msg)) << what << ": " << msg;
        }
        if (m->cover_data) {
            EXPECT_GT(m->cover_len, 0u) << what;
        }
        auto json = testutil::take(eb_meta_to_json(m.get()));
        EXPECT_TRUE(json) << what;
    }
}

std::vector<size_t> cut_points(size_t len) {
    std::vector<size_t> cuts;
    for (size_t i = 0; i <= 64; ++i)
        cuts.push_back(len * i / 64);
    for (size_t i = 0; i < 256 && i < len; ++i) {
        cuts.push_back(i);
        cuts.push_back(len - i);
    }
    return cuts;
}

TEST(Hostile, EverySampleTruncated) {
    size_t cases = 0;
    for (const auto &s : ebgen::sample_books()) {
        reader_fn reader = reader_for(s.name);
        for (size_t cut : cut_points(s.bytes.size())) {
            check_reader(reader, s.bytes.substr(0, cut), s.name + " cut at " + std::to_string(cut));
            ++cases;
        }
    }
    EXPECT_GT(cases, 0u);
    std::printf("truncation cases: %zu\n", cases);
}

TEST(Hostile, EverySampleZeroedAndFlipped) {
    size_t cases = 0;
    for (const auto &s : ebgen::sample_books()) {
        reader_fn reader = reader_for(s.name);
        const size_t len = s.bytes.size();
        for (size_t i = 0; i < 96; ++i) {
            // Dense near both ends, where headers and directories live.
            size_t at = i < 32 ? i * 8 : i < 64 ? len - 1 - (i - 32) * 8 : len * (i - 64) / 32;
            if (at >= len)
                continue;
            for (size_t width : {1u, 4u, 64u}) {
                std::string zeroed = s.bytes, flipped = s.bytes;
                for (size_t k = at; k < at + width && k < len; ++k) {
                    zeroed[k] = 0;
                    flipped[k] = static_cast<char>(~flipped[k]);
                }
                check_reader(reader, zeroed, s.name + " zeroed at " + std::to_string(at));
                check_reader(reader, flipped, s.name + " flipped at " + std::to_string(at));
                cases += 2;
            }
        }
    }
    std::printf("zero/flip cases: %zu\n", cases);
}

// Through the files and the dispatcher too, with a coarser set of cuts.
TEST(Hostile, TruncatedFilesThroughTheEntryPoints) {
    temp_dir d;
    std::string out = d.path() + "/cover.out";
    for (const auto &s : ebgen::sample_books()) {
        for (size_t i = 0; i <= 16; ++i) {
            std::string p = d.write(s.name, s.bytes.substr(0, s.bytes.size() * i / 16));
            char *json = ebook_info(p.c_str());
            if (!json) {
                EXPECT_TRUE(known_message(testutil::last_error())) << testutil::last_error();
            }
            ebook_free_string(json);
            if (ebook_extract_cover(p.c_str(), out.c_str()) != 0) {
                EXPECT_TRUE(known_message(testutil::last_error())) << testutil::last_error();
            }
        }
    }
}

long peak_rss_kib() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

ebgen::epub_params bomb_params() {
    ebgen::epub_params params = ebgen::sample_epub3_params();
    params.cover.clear();
    return params;
}

// A small archive whose cover member inflates past the 512 MiB ceiling: the
// member is refused (the book has no readable cover) without inflating it.
TEST(Hostile, EpubMemberBeyondTheCeiling) {
    auto members = ebgen::epub_members(bomb_params());
    ebgen::zip_member bomb;
    bomb.name = "OEBPS/images/cover.jpg";
    bomb.packed = ebgen::deflate_zeros(600ull << 20);
    members.push_back(bomb);
    std::string zip = ebgen::build_zip(members);
    ASSERT_LT(zip.size(), 2u << 20);
    meta_holder m;
    EXPECT_EQ(parse_with(eb_parse_epub, zip, m.get(), 1), 0);
    EXPECT_EQ(m->cover_data, nullptr);
}

// The same member claiming to be small: inflation stops at the claimed size.
TEST(Hostile, EpubMemberLyingAboutItsSize) {
    for (uint64_t claimed : {0ull, 1000ull, 1ull << 20}) {
        auto members = ebgen::epub_members(bomb_params());
        ebgen::zip_member bomb;
        bomb.name = "OEBPS/images/cover.jpg";
        bomb.packed = ebgen::deflate_zeros(600ull << 20);
        bomb.size = claimed;
        members.push_back(bomb);
        std::string zip = ebgen::build_zip(members);
        meta_holder m;
        EXPECT_EQ(parse_with(eb_parse_epub, zip, m.get(), 1), 0);
        EXPECT_EQ(m->cover_data, nullptr) << claimed;
    }
}

// A member named as an encryption manifest that inflates to size zero
// bytes: it holds no EncryptionMethod, so it encrypts nothing. The central
// directory lists it `copies` times.
ebgen::zip_member zero_manifest(const std::string &name, uint64_t size, unsigned copies) {
    ebgen::zip_member m;
    m.name = name;
    m.packed = ebgen::deflate_zeros(size);
    m.central_copies = copies;
    return m;
}

// Every member read from one book counts against one 512 MiB ceiling: two
// manifests of 300 MiB cannot both be read, and a manifest that cannot be
// read makes the book protected.
TEST(Hostile, EpubMembersBeyondTheCeilingTogether) {
    auto members = ebgen::epub_members(bomb_params());
    members.push_back(zero_manifest("META-INF/encryption.xml", 300ull << 20, 1));
    members.push_back(zero_manifest("OEBPS/encryption.xml", 300ull << 20, 1));
    meta_holder m;
    EXPECT_EQ(parse_with(eb_parse_epub, ebgen::build_zip(members), m.get(), 0), -1);
    EXPECT_EQ(m->drm, 1);
    EXPECT_EQ(testutil::last_error(),
              "DRM protected EPUB (encryption.xml present); will not decrypt");
}

// Two hundred central entries for one 100 MiB manifest: the member is read
// once, and the book reads as if it were listed once.
TEST(Hostile, EpubManifestListedTwoHundredTimes) {
    ebgen::epub_params params = bomb_params();
    auto members = ebgen::epub_members(params);
    members.push_back(zero_manifest("META-INF/encryption.xml", 100ull << 20, 200));
    std::string zip = ebgen::build_zip(members);
    ASSERT_LT(zip.size(), 1u << 20);
    meta_holder m;
    ASSERT_EQ(parse_with(eb_parse_epub, zip, m.get(), 0), 0) << testutil::last_error();
    EXPECT_EQ(m->drm, 0);
    EXPECT_STREQ(m->title, params.title.c_str());
}

TEST(Hostile, EpubFalseSizesAndOffsets) {
    auto base = ebgen::epub_members(ebgen::sample_epub2_params());
    for (size_t victim = 0; victim < base.size(); ++victim) {
        for (int lie = 0; lie < 4; ++lie) {
            auto members = base;
            auto &v = members[victim];
            if (lie == 0)
                v.comp_size = 0xFFFFFFF0u;
            else if (lie == 1)
                v.size = 0xFFFFFFF0u;
            else if (lie == 2)
                v.crc = 0xDEADBEEF;
            else
                v.local_size = 3;
            check_reader(eb_parse_epub, ebgen::build_zip(members),
                         "member " + std::to_string(victim) + " lie " + std::to_string(lie));
        }
    }
}

TEST(Hostile, MobiWithAllRecordsAndHugeExthCount) {
    // 65,535 records, all pointing at record 0, and an EXTH block whose record
    // count is 2^32 - 1 with only a few records present.
    const uint32_t n = 65535;
    std::string f(78, '\0');
    std::memcpy(&f[0], "Bomb", 4);
    std::memcpy(&f[60], "BOOKMOBI", 8);
    ebgen::set_be16(f, 76, static_cast<uint16_t>(n));
    uint32_t r0 = 78 + 8 * n;
    for (uint32_t i = 0; i < n; ++i) {
        ebgen::put_be32(f, i == 0 ? r0 : r0 + 4);
        ebgen::put_be32(f, 0);
    }
    std::string rec0(16 + 232, '\0');
    std::memcpy(&rec0[16], "MOBI", 4);
    ebgen::set_be32(rec0, 20, 232);
    ebgen::set_be32(rec0, 128, 0x40);
    ebgen::set_be32(rec0, 108, 1);
    std::string exth = "EXTH";
    ebgen::put_be32(exth, 12 + 3 * 12);
    ebgen::put_be32(exth, 0xFFFFFFFFu);
    for (uint32_t type : {100u, 201u, 524u}) {
        ebgen::put_be32(exth, type);
        ebgen::put_be32(exth, 12);
        ebgen::put_be32(exth, type == 201 ? 0xFFFFu : 0x41424344u);
    }
    f += rec0 + exth;
    check_reader(eb_parse_mobi, f, "65535 records");
    // Record offsets pointing backwards or past the end.
    for (uint32_t bad : {0u, 10u, r0 - 1, static_cast<uint32_t>(f.size()), 0xFFFFFFFFu}) {
        std::string g = f;
        ebgen::set_be32(g, 78, bad);
        check_reader(eb_parse_mobi, g, "record 0 at " + std::to_string(bad));
        ebgen::set_be32(g, 78, r0);
        ebgen::set_be32(g, 86, bad);
        check_reader(eb_parse_mobi, g, "record 1 at " + std::to_string(bad));
    }
}

TEST(Hostile, Fb2WithHugeBase64Binary) {
    ebgen::fb2_params params = ebgen::sample_fb2_params();
    params.cover = std::string(75u << 20, '\x5A'); // 100 MB of Base64 text
    params.base64_line = 0;
    std::string doc = ebgen::build_fb2(params);
    ASSERT_GT(doc.size(), 100u << 20);
    long before = peak_rss_kib();
    meta_holder m;
    ASSERT_EQ(parse_with(eb_parse_fb2, doc, m.get(), 1), 0);
    EXPECT_EQ(m->cover_len, 75u << 20);
    // The decoded cover is the one large allocation the reader makes.
    EXPECT_LT(peak_rss_kib() - before, 400 * 1024);
}

TEST(Hostile, Fb2NestedAMillionDeep) {
    std::string doc = "<FictionBook><description><title-info><book-title>";
    for (int i = 0; i < 1000000; ++i)
        doc += "<title-info>";
    doc += "</book-title><sequence name=\"S\"/><coverpage><image l:href=\"#c\"/>";
    for (int i = 0; i < 1000000; ++i)
        doc += "<coverpage>";
    doc += "</FictionBook>";
    check_reader(eb_parse_fb2, doc, "nested");
}

TEST(Hostile, MarkupScannerOnDeepNesting) {
    std::string doc;
    for (int i = 0; i < 1000000; ++i)
        doc += "<t>";
    char *text = eb_tag_text(doc.data(), doc.size(), "t");
    EXPECT_EQ(text, nullptr);
    std::free(text);
}

} // namespace
