// SPDX-License-Identifier: MIT
// Covers in memory and thumbnails of books of every format: the bytes agree
// with ebook_extract_cover's file, the failures with its messages.
#include "test_util.h"

#include <gtest/gtest.h>

#include "epub_gen.h"
#include "fb2_gen.h"
#include "gen_common.h"
#include "images.h"
#include "mobi_gen.h"

using testutil::last_error;

namespace {

// The name labels the test and ext picks the file's extension. build takes the cover's bytes and
// returns the whole book; an empty string makes a book without a cover.
struct book_case {
    const char *name;
    const char *ext;
    std::string (*build)(const std::string &cover);
};

std::string epub_with(const std::string &cover) {
    ebgen::epub_params p = ebgen::sample_epub3_params();
    p.cover = cover;
    return ebgen::build_epub(p);
}
std::string fb2_with(const std::string &cover) {
    ebgen::fb2_params p = ebgen::sample_fb2_params();
    p.cover = cover;
    return ebgen::build_fb2(p);
}
std::string mobi_with(const std::string &cover) {
    // The argument is what separates the two Kindle formats here: false gives the book used as
    // MOBI, true the one used as AZW3.
    ebgen::mobi_params p = ebgen::sample_mobi_params(false);
    p.cover = cover;
    return ebgen::build_mobi(p);
}
std::string azw3_with(const std::string &cover) {
    ebgen::mobi_params p = ebgen::sample_mobi_params(true);
    p.cover = cover;
    return ebgen::build_mobi(p);
}

const book_case k_books[] = {
    {"epub", "epub", epub_with},
    {"fb2", "fb2", fb2_with},
    {"mobi", "mobi", mobi_with},
    {"azw3", "azw3", azw3_with},
};

std::string picture(ebgen::picture_format format, int width, int height) {
    return ebgen::make_picture(ebgen::picture_of(format, width, height));
}

// Copies the buffer and then releases it, so the pointer must not be used again and each buffer
// may be passed only once. The caller checks for NULL beforehand, and the length is needed because
// image bytes can hold zeros.
std::string taken(unsigned char *bytes, size_t len) {
    std::string s(reinterpret_cast<char *>(bytes), len);
    ebook_free_string(reinterpret_cast<char *>(bytes));
    return s;
}

class BookCover : public ::testing::TestWithParam<book_case> {
  protected:
    std::string write_book(const std::string &cover) {
        return dir_.write(std::string("book.") + GetParam().ext, GetParam().build(cover));
    }
    // Belongs to the fixture so that the book is still on disk when a test opens it several times.
    testutil::temp_dir dir_;
};

TEST_P(BookCover, BytesAndTypeAsExtractCoverWrites) {
    std::string jpeg = picture(ebgen::picture_format::jpeg, 600, 900);
    std::string path = write_book(jpeg);
    size_t len = 0;
    // Filled beforehand so that the comparison below cannot pass on a buffer the call never wrote
    // to.
    char mime[32] = "stale";
    eb_set_error("stale");
    unsigned char *bytes = ebook_cover(path.c_str(), &len, mime, sizeof mime);
    ASSERT_NE(bytes, nullptr) << last_error();
    EXPECT_EQ(taken(bytes, len), jpeg);
    EXPECT_STREQ(mime, "image/jpeg");
    std::string out = dir_.path() + "/cover.out";
    ASSERT_EQ(ebook_extract_cover(path.c_str(), out.c_str()), 0);
    EXPECT_EQ(testutil::read_file(out), jpeg);
}

// The type comes from the image's own header, not from what the book says:
// a MOBI reader calls a GIF "application/octet-stream", and an EPUB or FB2
// may declare anything.
TEST_P(BookCover, TypeFromTheImageHeader) {
    std::string gif = picture(ebgen::picture_format::gif, 30, 40);
    std::string path = write_book(gif);
    size_t len = 0;
    char mime[32];
    unsigned char *bytes = ebook_cover(path.c_str(), &len, mime, sizeof mime);
    ASSERT_NE(bytes, nullptr) << last_error();
    EXPECT_EQ(taken(bytes, len), gif);
    EXPECT_STREQ(mime, "image/gif");
    // A short buffer gets the type cut, still terminated; none at all is fine.
    char small[6];
    // "image/gif" does not fit into 6 bytes: five characters and the terminator give "image". The
    // cover itself must come back whole all the same.
    bytes = ebook_cover(path.c_str(), &len, small, sizeof small);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(taken(bytes, len), gif);
    EXPECT_STREQ(small, "image");
    bytes = ebook_cover(path.c_str(), &len, nullptr, 0);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(taken(bytes, len), gif);
}

TEST_P(BookCover, ThumbnailOfTheCover) {
    // The longer side is brought to 128: 128 / 1600 is 0.08, and 1200 times 0.08 is 96, so the
    // shape is kept.
    std::string path = write_book(picture(ebgen::picture_format::jpeg, 1200, 1600));
    for (const char *type : {"png", "jpeg", "webp"}) {
        size_t len = 0;
        unsigned char *thumb = ebook_thumbnail(path.c_str(), 128, type, &len);
        ASSERT_NE(thumb, nullptr) << type << ": " << last_error();
        ebgen::decoded_picture d = ebgen::decode_picture(taken(thumb, len));
        // The name of the libvips loader that accepted the bytes, such as "pngload_buffer", proves
        // that the output really has the type asked for.
        EXPECT_EQ(d.loader, std::string(type) + "load_buffer");
        EXPECT_EQ(d.width, 96);
        EXPECT_EQ(d.height, 128);
    }
}

TEST_P(BookCover, NoCover) {
    std::string path = write_book("");
    // Both outputs start with leftover values, since a failing call has to reset them: the length
    // to 0 and the type to an empty string.
    size_t len = 7;
    char mime[32] = "stale";
    EXPECT_EQ(ebook_cover(path.c_str(), &len, mime, sizeof mime), nullptr);
    EXPECT_EQ(last_error(), "no cover image found");
    EXPECT_EQ(len, 0u);
    EXPECT_STREQ(mime, "");
    EXPECT_EQ(ebook_thumbnail(path.c_str(), 64, "png", &len), nullptr);
    EXPECT_EQ(last_error(), "no cover image found");
}

// Covers that cannot be decoded: the library's own stand-in images (a
// signature and filler), a BMP, an image claiming 3.6 gigapixels.
TEST_P(BookCover, UndecodableCover) {
    // Each image reaches a different refusal: no header to read, a known type that is not decoded,
    // and a size over the limit. 60000 x 60000 is 3.6 billion pixels claimed by a file made from
    // an 8 x 8 picture, so it must be refused by its header before any memory is set aside for
    // pixels.
    struct {
        std::string image;
        std::string reason;
    } covers[] = {
        {ebgen::tiny_jpeg(), "unreadable image header"},
        {ebgen::make_bmp(20, 30), "image/bmp images are not decoded"},
        {ebgen::claiming_size(picture(ebgen::picture_format::png, 8, 8), 60000, 60000),
         "image of 60000 x 60000 pixels is over the limit of 100 megapixels"},
    };
    for (const auto &c : covers) {
        std::string path = write_book(c.image);
        size_t len = 3;
        // No type is named here, which the call accepts: the error is about the cover, not about
        // the request.
        EXPECT_EQ(ebook_thumbnail(path.c_str(), 256, nullptr, &len), nullptr);
        EXPECT_EQ(last_error(), "cannot decode cover image: " + path + " (" + c.reason + ")");
        EXPECT_EQ(len, 0u);
        // The bytes themselves are still the book's cover.
        unsigned char *bytes = ebook_cover(path.c_str(), &len, nullptr, 0);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(taken(bytes, len), c.image);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, BookCover, ::testing::ValuesIn(k_books),
                         [](const auto &info) { return std::string(info.param.name); });

// Failures before any cover is found carry ebook_extract_cover's messages.
TEST(Cover, SameMessagesAsExtractCover) {
    testutil::temp_dir dir;
    ebgen::epub_params drm = ebgen::sample_epub3_params();
    drm.encryption = ebgen::epub_encryption::drm;
    // One path for each way to fail early: no file, a protected book, a ZIP signature with nothing
    // behind it, an unknown format and a directory.
    std::string paths[] = {
        dir.path() + "/missing.epub",
        dir.write("drm.epub", ebgen::build_epub(drm)),
        dir.write("broken.epub", "PK\x03\x04 not really"),
        dir.write("notes.txt", "plain text"),
        dir.path(),
    };
    for (const std::string &path : paths) {
        std::string out = dir.path() + "/never-written";
        ASSERT_EQ(ebook_extract_cover(path.c_str(), out.c_str()), -1);
        // Kept as a copy, because the calls below replace the library's last error.
        std::string expected = last_error();
        size_t len = 1;
        // Without this the message left by ebook_extract_cover would still be there, and
        // ebook_cover would pass without setting one.
        eb_set_error("stale");
        EXPECT_EQ(ebook_cover(path.c_str(), &len, nullptr, 0), nullptr);
        EXPECT_EQ(last_error(), expected) << path;
        EXPECT_EQ(ebook_thumbnail(path.c_str(), 32, "webp", &len), nullptr);
        EXPECT_EQ(last_error(), expected) << path;
        EXPECT_EQ(len, 0u);
    }
}

TEST(Cover, NullArguments) {
    size_t len = 4;
    EXPECT_EQ(ebook_cover(nullptr, &len, nullptr, 0), nullptr);
    EXPECT_EQ(last_error(), "NULL argument");
    EXPECT_EQ(len, 0u);
    // There is no such file, so "NULL argument" also shows that the arguments are checked before
    // the path is opened.
    EXPECT_EQ(ebook_cover("x.epub", nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(last_error(), "NULL argument");
    EXPECT_EQ(ebook_thumbnail(nullptr, 64, "png", &len), nullptr);
    EXPECT_EQ(last_error(), "NULL argument");
    EXPECT_EQ(ebook_thumbnail("x.epub", 64, "png", nullptr), nullptr);
    EXPECT_EQ(last_error(), "NULL argument");
    // The request is checked before the book is opened.
    EXPECT_EQ(ebook_thumbnail("/no/such/book.epub", 64, "gif", &len), nullptr);
    EXPECT_EQ(last_error(), "unsupported thumbnail type: gif");
    EXPECT_EQ(ebook_thumbnail("/no/such/book.epub", 9999, "png", &len), nullptr);
    EXPECT_EQ(last_error(), "thumbnail size out of range: 9999 (1 to 4096)");
}

} // namespace

namespace {

// The full record's cover entry learns the image's real type and size from
// its header, read through the book without loading the cover.
struct record_case {
    const char *name;
    std::string (*book)();
    const char *ext;
    // Includes the closing brace, so it fixes type, width and height as the last members of the
    // object and in that order.
    const char *facts; // the end of the cover object
};

// Takes the text from "cover":{ to the first closing brace. That works as long as the cover object
// holds no nested object and no brace inside a string. A record whose cover is null gives an empty
// string.
std::string cover_entry(const std::string &record) {
    size_t at = record.find("\"cover\":{");
    return at == std::string::npos ? "" : record.substr(at, record.find('}', at) - at + 1);
}

ebgen::epub_params epub_with_item(const std::string &image, bool deflate) {
    ebgen::epub_params p = ebgen::sample_epub3_params();
    // The sample's own cover has to go, or the book would have two. The item added instead is
    // always declared as image/jpeg under a neutral name, even when it holds a PNG or an SVG, so
    // the right type can only come from the bytes.
    p.cover.clear();
    p.extras.push_back({"cov", "images/c.img", "image/jpeg", "cover-image", image, deflate});
    return p;
}

std::string epub_stored_jpeg() {
    return ebgen::build_epub(epub_with_item(picture(ebgen::picture_format::jpeg, 600, 900), false));
}
// Inflated only as far as the frame header, after half a megabyte of APP
// segments.
std::string epub_deflated_late_frame() {
    // 65533 is the most a JPEG segment can carry: its two-byte length goes up to 65535 and counts
    // itself. Eight of them make 524,264 bytes.
    std::string jpeg =
        ebgen::with_app_segments(picture(ebgen::picture_format::jpeg, 50, 70), 8, 65533);
    return ebgen::build_epub(epub_with_item(jpeg, true));
}
std::string epub_deflated_png() {
    ebgen::picture_params p = ebgen::picture_of(ebgen::picture_format::png, 64, 48);
    // A PNG states width and height ahead of its bit depth, so the deeper pixels must not change
    // the size found.
    p.sixteen_bit = true;
    return ebgen::build_epub(epub_with_item(ebgen::make_picture(p), true));
}
std::string epub_svg() {
    return ebgen::build_epub(epub_with_item(ebgen::make_svg(), true));
}
std::string fb2_gif() {
    ebgen::picture_params p = ebgen::picture_of(ebgen::picture_format::gif, 40, 30);
    // The size must be that of a single frame: 40 x 30, not 40 x 60 as for two frames stacked.
    p.frames = 2;
    return fb2_with(ebgen::make_picture(p));
}
std::string fb2_late_frame() {
    return fb2_with(
        ebgen::with_app_segments(picture(ebgen::picture_format::jpeg, 33, 44), 3, 65533));
}
// Covers whose frame header a decoder would not reach: after a reserved
// marker, or past the first 2 MiB (decoded from Base64 no further in FB2).
std::string jpeg_frame_after_reserved_marker() {
    return ebgen::with_reserved_marker(picture(ebgen::picture_format::jpeg, 33, 44));
}
std::string jpeg_frame_past_header_limit() {
    // 33 segments of 65533 bytes are 2,162,589 bytes, just over the 2,097,152 of 2 MiB. A higher
    // limit in the library needs more segments here.
    return ebgen::with_app_segments(picture(ebgen::picture_format::jpeg, 33, 44), 33, 65533);
}
std::string fb2_frame_after_reserved_marker() {
    return fb2_with(jpeg_frame_after_reserved_marker());
}
std::string fb2_frame_past_header_limit() {
    return fb2_with(jpeg_frame_past_header_limit());
}
std::string mobi_frame_after_reserved_marker() {
    return mobi_with(jpeg_frame_after_reserved_marker());
}
std::string mobi_frame_past_header_limit() {
    return mobi_with(jpeg_frame_past_header_limit());
}
std::string mobi_webp() {
    return mobi_with(picture(ebgen::picture_format::webp, 201, 99));
}
std::string azw3_claiming_60000() {
    // The record passes on the size the header claims, however large. The pixel limit applies to
    // decoding, as UndecodableCover shows, and nothing is decoded here.
    return azw3_with(ebgen::claiming_size(picture(ebgen::picture_format::png, 8, 8), 60000, 60000));
}
std::string mobi_not_an_image() {
    return mobi_with("not a picture at all");
}

// The type stays image/jpeg where the frame header is out of reach, since the first bytes are
// enough to tell it. It becomes null only for the cover that is no image.
const record_case k_record_cases[] = {
    {"epub_stored_jpeg", epub_stored_jpeg, "epub",
     "\"type\":\"image/jpeg\",\"width\":600,\"height\":900}"},
    {"epub_deflated_late_frame", epub_deflated_late_frame, "epub",
     "\"type\":\"image/jpeg\",\"width\":50,\"height\":70}"},
    {"epub_deflated_png", epub_deflated_png, "epub",
     "\"type\":\"image/png\",\"width\":64,\"height\":48}"},
    {"epub_svg", epub_svg, "epub", "\"type\":\"image/svg+xml\",\"width\":null,\"height\":null}"},
    {"fb2_gif", fb2_gif, "fb2", "\"type\":\"image/gif\",\"width\":40,\"height\":30}"},
    {"fb2_late_frame", fb2_late_frame, "fb2",
     "\"type\":\"image/jpeg\",\"width\":33,\"height\":44}"},
    {"fb2_frame_after_reserved_marker", fb2_frame_after_reserved_marker, "fb2",
     "\"type\":\"image/jpeg\",\"width\":null,\"height\":null}"},
    {"fb2_frame_past_header_limit", fb2_frame_past_header_limit, "fb2",
     "\"type\":\"image/jpeg\",\"width\":null,\"height\":null}"},
    {"mobi_frame_after_reserved_marker", mobi_frame_after_reserved_marker, "mobi",
     "\"type\":\"image/jpeg\",\"width\":null,\"height\":null}"},
    {"mobi_frame_past_header_limit", mobi_frame_past_header_limit, "mobi",
     "\"type\":\"image/jpeg\",\"width\":null,\"height\":null}"},
    {"mobi_webp", mobi_webp, "mobi", "\"type\":\"image/webp\",\"width\":201,\"height\":99}"},
    {"azw3_claiming_60000", azw3_claiming_60000, "azw3",
     "\"type\":\"image/png\",\"width\":60000,\"height\":60000}"},
    {"mobi_not_an_image", mobi_not_an_image, "mobi",
     "\"type\":null,\"width\":null,\"height\":null}"},
};

class RecordCover : public ::testing::TestWithParam<record_case> {};

TEST_P(RecordCover, TypeAndSizeFromTheHeader) {
    const record_case &c = GetParam();
    testutil::temp_dir dir;
    std::string path = dir.write(std::string("b.") + c.ext, c.book());
    std::optional<std::string> record = testutil::take(ebook_metadata(path.c_str()));
    ASSERT_TRUE(record) << last_error();
    std::string entry = cover_entry(*record);
    std::string facts = c.facts;
    // Guards the subtraction in the next line: with an entry shorter than the facts it would wrap
    // around and substr would throw.
    ASSERT_GE(entry.size(), facts.size()) << entry;
    EXPECT_EQ(entry.substr(entry.size() - facts.size()), facts) << entry;
    // The cover counts as declared in each case, including those whose type or size could not be
    // read.
    EXPECT_NE(entry.find("\"declared\":true"), std::string::npos) << entry;
}

INSTANTIATE_TEST_SUITE_P(Books, RecordCover, ::testing::ValuesIn(k_record_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
