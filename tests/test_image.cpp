// SPDX-License-Identifier: MIT
// The image header reader: each type from real encoders, altered and
// truncated headers, and proof that only the header's bytes are read.
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "images.h"

using ebgen::picture_format;
using ebgen::picture_params;

namespace {

// One row of the facts table. The picture is given as a function, so it is built when its test
// runs and not while the table is set up. Zero in a number means that the header did not tell it.
struct facts_case {
    const char *name;
    std::string (*bytes)();
    const char *mime; // "" for none
    unsigned width, height;
    int bit_depth, components;
    bool progressive, animated;
};

picture_params picture(picture_format format, int width, int height) {
    return ebgen::picture_of(format, width, height);
}

std::string jpeg_600x900() {
    return ebgen::make_picture(picture(picture_format::jpeg, 600, 900));
}
std::string jpeg_progressive() {
    // The flag progressive is the only difference from a plain JPEG here, and the table expects it
    // back from the header.
    picture_params p = picture(picture_format::jpeg, 640, 480);
    p.progressive = true;
    return ebgen::make_picture(p);
}
std::string jpeg_cmyk() {
    picture_params p = picture(picture_format::jpeg, 320, 200);
    p.cmyk = true;
    return ebgen::make_picture(p);
}
// Eight full APP segments (about half a megabyte) before the frame header.
std::string jpeg_late_frame() {
    // The length field of a segment counts its own two bytes, so 65533 bytes of data give 65535,
    // the most that 16 bits can hold. With the marker each segment takes 65537 bytes.
    return ebgen::with_app_segments(ebgen::make_picture(picture(picture_format::jpeg, 50, 70)), 8,
                                    65533);
}
// Stray bytes and fill bytes between segments, which the decoder passes over.
std::string jpeg_stray_bytes() {
    std::string s = ebgen::make_picture(picture(picture_format::jpeg, 33, 44));
    // The comment segment has length 4, two bytes for the length and two for "hi". FF 00 is a
    // stuffed byte and no marker. The three FF replace the single one at s[2], which leaves two
    // fill bytes before the next marker. The explicit counts are needed because the literals
    // contain NUL.
    return s.substr(0, 2) + std::string("\xFF\xFE\x00\x04hi", 6) + std::string("junk\xFF\x00", 6) +
           std::string("\xFF\xFF\xFF", 3) + s.substr(3);
}
std::string jpeg_claiming_60000() {
    return ebgen::claiming_size(jpeg_600x900(), 60000, 60000);
}
// A height of 0: given by a DNL segment after the image data.
std::string jpeg_dnl_height() {
    // The width of 600 is present, yet the table expects 0 by 0: a size is reported whole or not
    // at all. Bit depth and components are still told.
    return ebgen::claiming_size(jpeg_600x900(), 600, 0);
}
std::string jpeg_cut_in_frame() {
    std::string s = jpeg_600x900();
    size_t sof = s.find("\xFF\xC0");
    // Six bytes from the marker on are the marker, the length, the precision and the first byte of
    // the height. The precision is there, but a header cut short yields no facts beyond the type.
    return s.substr(0, sof + 6);
}
std::string jpeg_without_frame() {
    // A scan header of length 2, two bytes of data and the end marker, with no frame at all. The
    // type is still recognised from the start of the stream.
    return std::string("\xFF\xD8\xFF\xDA\x00\x02\x12\x34\xFF\xD9", 10);
}
// A reserved marker before the frame header: a decoder refuses the stream
// there, so the frame after it tells nothing.
std::string jpeg_reserved_marker_before_frame() {
    return ebgen::with_reserved_marker(jpeg_600x900());
}
// A frame header after the first scan is no frame header of that image.
std::string jpeg_frame_after_scan() {
    std::string s = jpeg_600x900();
    // The real frame follows intact, so a reader that went on searching past the scan would report
    // 600 by 900 instead of nothing.
    return s.substr(0, 2) + std::string("\xFF\xDA\x00\x02\x12\x34", 6) + s.substr(2);
}
// Application segments filling the first 2 MiB but the last 64 KiB, then
// beyond them.
std::string jpeg_frame_inside_header_limit() {
    // 31 segments of 65537 bytes make 2031647, which leaves 65505 bytes of the 2097152 for the
    // tables and the frame header.
    return ebgen::with_app_segments(ebgen::make_picture(picture(picture_format::jpeg, 50, 70)), 31,
                                    65533);
}
std::string jpeg_frame_past_header_limit() {
    // 33 segments make 2162721 bytes, so the search reaches its limit among the segments and the
    // frame is not found.
    return ebgen::with_app_segments(ebgen::make_picture(picture(picture_format::jpeg, 50, 70)), 33,
                                    65533);
}
std::string png_rgb() {
    return ebgen::make_picture(picture(picture_format::png, 300, 200));
}
std::string png_16_bit() {
    picture_params p = picture(picture_format::png, 64, 48);
    p.sixteen_bit = true;
    return ebgen::make_picture(p);
}
std::string png_interlaced_alpha() {
    picture_params p = picture(picture_format::png, 90, 10);
    // For a PNG this flag means interlacing, which the facts report as progressive. Alpha raises
    // the components from 3 to 4.
    p.progressive = true;
    p.alpha = true;
    return ebgen::make_picture(p);
}
std::string png_claiming_60000() {
    return ebgen::claiming_size(png_rgb(), 60000, 60000);
}
std::string png_cut_in_header() {
    // 8 bytes of signature, 8 of chunk header and 4 of width: the cut falls just before the
    // height, and the complete width must not be reported alone.
    return png_rgb().substr(0, 20);
}
std::string gif_still() {
    return ebgen::make_picture(picture(picture_format::gif, 120, 80));
}
std::string gif_animated() {
    picture_params p = picture(picture_format::gif, 40, 30);
    p.frames = 3;
    return ebgen::make_picture(p);
}
// A screen smaller than the first image, which the decoder grows.
std::string gif_small_screen() {
    return ebgen::claiming_size(gif_still(), 1, 1);
}
std::string gif_cut_in_screen() {
    // 6 bytes of signature, 2 of width and the first of the two height bytes.
    return gif_still().substr(0, 9);
}
std::string webp_lossy() {
    return ebgen::make_picture(picture(picture_format::webp, 201, 99));
}
std::string webp_lossless() {
    picture_params p = picture(picture_format::webp, 77, 55);
    p.lossless = true;
    return ebgen::make_picture(p);
}
std::string webp_alpha() {
    picture_params p = picture(picture_format::webp, 64, 32);
    p.alpha = true;
    return ebgen::make_picture(p);
}
std::string webp_animated() {
    picture_params p = picture(picture_format::webp, 48, 36);
    p.frames = 2;
    return ebgen::make_picture(p);
}
std::string webp_cut_in_header() {
    // After 12 bytes of RIFF header and 8 of chunk header, 5 bytes of data remain. In a lossy
    // chunk the dimensions start only after a 3-byte tag and a 3-byte start code.
    return webp_lossy().substr(0, 25);
}
std::string bmp_small() {
    return ebgen::make_bmp(37, 21);
}
std::string bmp_cut_in_header() {
    // The file header takes 14 bytes and the size of the info header 4, so the width is cut in
    // half.
    return bmp_small().substr(0, 20);
}
std::string svg_with_prolog() {
    return ebgen::make_svg();
}
std::string svg_prefixed_root() {
    // Leading blanks and a namespace prefix must not hide the root element.
    return "  <svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"/>";
}
std::string not_svg_xml() {
    // What counts is the root: an svg element further down does not make the document a picture.
    return "<?xml version=\"1.0\"?><html><svg/></html>";
}
std::string not_an_image() {
    return "hello, this is plain text and no picture at all";
}
std::string empty() {
    return "";
}

// Each name becomes a test name as it stands, so it must be unique and hold only letters, digits
// and underscores. A damaged header keeps its type and loses its numbers; only the rows with an
// empty type expect the call to fail. A BMP gives its size but neither depth nor components, even
// when whole.
const facts_case k_cases[] = {
    {"jpeg", jpeg_600x900, "image/jpeg", 600, 900, 8, 3, false, false},
    {"jpeg_progressive", jpeg_progressive, "image/jpeg", 640, 480, 8, 3, true, false},
    {"jpeg_cmyk", jpeg_cmyk, "image/jpeg", 320, 200, 8, 4, false, false},
    {"jpeg_frame_after_large_app_segments", jpeg_late_frame, "image/jpeg", 50, 70, 8, 3, false,
     false},
    {"jpeg_stray_bytes_between_segments", jpeg_stray_bytes, "image/jpeg", 33, 44, 8, 3, false,
     false},
    {"jpeg_claiming_60000_square", jpeg_claiming_60000, "image/jpeg", 60000, 60000, 8, 3, false,
     false},
    {"jpeg_height_from_dnl", jpeg_dnl_height, "image/jpeg", 0, 0, 8, 3, false, false},
    {"jpeg_cut_in_frame_header", jpeg_cut_in_frame, "image/jpeg", 0, 0, 0, 0, false, false},
    {"jpeg_data_before_frame", jpeg_without_frame, "image/jpeg", 0, 0, 0, 0, false, false},
    {"jpeg_reserved_marker_before_frame", jpeg_reserved_marker_before_frame, "image/jpeg", 0, 0, 0,
     0, false, false},
    {"jpeg_frame_after_scan", jpeg_frame_after_scan, "image/jpeg", 0, 0, 0, 0, false, false},
    {"jpeg_frame_inside_header_limit", jpeg_frame_inside_header_limit, "image/jpeg", 50, 70, 8, 3,
     false, false},
    {"jpeg_frame_past_header_limit", jpeg_frame_past_header_limit, "image/jpeg", 0, 0, 0, 0, false,
     false},
    {"png", png_rgb, "image/png", 300, 200, 8, 3, false, false},
    {"png_16_bit", png_16_bit, "image/png", 64, 48, 16, 3, false, false},
    {"png_interlaced_alpha", png_interlaced_alpha, "image/png", 90, 10, 8, 4, true, false},
    {"png_claiming_60000_square", png_claiming_60000, "image/png", 60000, 60000, 8, 3, false,
     false},
    {"png_cut_in_header", png_cut_in_header, "image/png", 0, 0, 0, 0, false, false},
    {"gif", gif_still, "image/gif", 120, 80, 8, 3, false, false},
    {"gif_animated", gif_animated, "image/gif", 40, 30, 8, 3, false, true},
    {"gif_screen_smaller_than_image", gif_small_screen, "image/gif", 120, 80, 8, 3, false, false},
    {"gif_cut_in_screen", gif_cut_in_screen, "image/gif", 0, 0, 0, 0, false, false},
    {"webp_lossy", webp_lossy, "image/webp", 201, 99, 8, 3, false, false},
    {"webp_lossless", webp_lossless, "image/webp", 77, 55, 8, 3, false, false},
    {"webp_alpha", webp_alpha, "image/webp", 64, 32, 8, 4, false, false},
    {"webp_animated", webp_animated, "image/webp", 48, 36, 8, 3, false, true},
    {"webp_cut_in_header", webp_cut_in_header, "image/webp", 0, 0, 0, 0, false, false},
    {"bmp", bmp_small, "image/bmp", 37, 21, 0, 0, false, false},
    {"bmp_cut_in_header", bmp_cut_in_header, "image/bmp", 0, 0, 0, 0, false, false},
    {"svg", svg_with_prolog, "image/svg+xml", 0, 0, 0, 0, false, false},
    {"svg_prefixed_root", svg_prefixed_root, "image/svg+xml", 0, 0, 0, 0, false, false},
    {"xml_other_root", not_svg_xml, "", 0, 0, 0, 0, false, false},
    {"text", not_an_image, "", 0, 0, 0, 0, false, false},
    {"empty", empty, "", 0, 0, 0, 0, false, false},
};

class ImageFacts : public ::testing::TestWithParam<facts_case> {};

TEST_P(ImageFacts, HeaderTells) {
    const facts_case &c = GetParam();
    std::string bytes = c.bytes();
    eb_image_facts f;
    // Filling the struct with a pattern exposes any field the reader leaves unset, also when it
    // returns -1, since the rows without a type still expect zeros and an empty string.
    std::memset(&f, 0x5A, sizeof f);
    int rc = eb_image_facts_of(bytes.data(), bytes.size(), &f);
    // The return value tells only whether the type is known. A picture of unknown size still gives
    // 0.
    EXPECT_EQ(rc, c.mime[0] ? 0 : -1);
    EXPECT_STREQ(f.mime, c.mime);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_EQ(f.bit_depth, c.bit_depth);
    EXPECT_EQ(f.components, c.components);
    EXPECT_EQ(f.progressive != 0, c.progressive);
    EXPECT_EQ(f.animated != 0, c.animated);
}

INSTANTIATE_TEST_SUITE_P(Types, ImageFacts, ::testing::ValuesIn(k_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every prefix of a real header gives a kind and either no size or the
// right one: never a read past the bytes given (the sanitizers watch).
TEST(ImageFacts, EveryPrefixIsSafe) {
    for (auto make : {jpeg_progressive, png_16_bit, gif_animated, webp_alpha, bmp_small}) {
        std::string whole = make();
        eb_image_facts full;
        ASSERT_EQ(eb_image_facts_of(whole.data(), whole.size(), &full), 0);
        // The loop makes a copy for each length, so it stops at 700 bytes, or at the whole picture
        // if that is shorter.
        size_t limit = std::min<size_t>(whole.size(), 700);
        for (size_t n = 0; n < limit; ++n) {
            // A copy, not a shorter length on the same buffer: bytes past the cut would otherwise
            // still be there, and reading them would go unnoticed.
            std::string cut = whole.substr(0, n);
            eb_image_facts f;
            // The result is ignored because the shortest prefixes need not show a type. The struct
            // must be filled all the same, as the checks below read it.
            eb_image_facts_of(cut.data(), cut.size(), &f);
            bool whole_size = f.width == full.width && f.height == full.height;
            bool no_size = f.width == 0 && f.height == 0;
            EXPECT_TRUE(whole_size || no_size) << full.mime << " cut at " << n;
        }
    }
}

// Bytes in pages that fault when touched: the reader may look only at the
// header, and at the segment headers of a JPEG, never at the data between.
class fenced_bytes {
  public:
    // Rounds the size up to whole pages, as protection works by page: with pages of 4096, 5000
    // bytes take 8192. The bytes must not be empty, because mmap refuses a length of 0.
    explicit fenced_bytes(const std::string &bytes) : page_(::sysconf(_SC_PAGESIZE)) {
        size_ = (bytes.size() + page_ - 1) / page_ * page_;
        void *p =
            ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        data_ = static_cast<char *>(p);
        std::memcpy(data_, bytes.data(), bytes.size());
        len_ = bytes.size();
    }
    // The mapping is released by its rounded size, and pages without access can be unmapped like
    // any others.
    ~fenced_bytes() { ::munmap(data_, size_); }
    // The object owns its mapping, and a copy would unmap the same pages a second time.
    fenced_bytes(const fenced_bytes &) = delete;
    fenced_bytes &operator=(const fenced_bytes &) = delete;
    // Makes every whole page inside [from, to) unreadable.
    void fence(size_t from, size_t to) {
        // The start is rounded up and the end down, so bytes outside the range stay readable even
        // where they share a page with it. For 18 to 65539 and pages of 4096 this fences 4096 to
        // 65536. A range that holds no whole page fences nothing.
        size_t first = (from + page_ - 1) / page_ * page_, last = to / page_ * page_;
        if (last > first && ::mprotect(data_ + first, last - first, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
    }
    const char *data() const { return data_; }
    size_t size() const { return len_; }

  private:
    size_t page_;
    // size_ is the mapped length and len_ the length of the picture, which is the one told to the
    // reader.
    size_t size_ = 0, len_ = 0;
    char *data_ = nullptr;
};

TEST(ImageFacts, JpegSegmentsArePassedOverUnread) {
    std::string jpeg = jpeg_late_frame();
    fenced_bytes fenced(jpeg);
    for (size_t seg = 0; seg < 8; ++seg) {
        // The first segment starts after the two-byte start marker, and the others follow every
        // 65537 bytes. The first 16 bytes of each stay out of the fence, which covers the marker
        // and length needed to step to the next. A read in between ends the process rather than
        // failing a check.
        size_t start = 2 + seg * 65537;
        fenced.fence(start + 16, start + 65537);
    }
    eb_image_facts f;
    ASSERT_EQ(eb_image_facts_of(fenced.data(), fenced.size(), &f), 0);
    EXPECT_EQ(f.width, 50u);
    EXPECT_EQ(f.height, 70u);
}

// A JPEG whose frame header is not in its first 2 MiB is read no further,
// however its bytes go on: segments passed over by their lengths, or bytes
// without any marker.
TEST(ImageFacts, JpegHeaderSearchStopsAtItsLimit) {
    constexpr size_t k_limit = size_t{2} << 20;
    std::string jpeg = ebgen::make_picture(picture(picture_format::jpeg, 50, 70));
    std::string segments = ebgen::with_app_segments(jpeg, 128, 65533);
    // The length stands at bytes 4 and 5 and counts itself, so a length of 16 puts the end at 20.
    // The casts keep a byte above 127 from turning negative.
    size_t app0_end =
        4 + (static_cast<unsigned char>(jpeg[4]) << 8 | static_cast<unsigned char>(jpeg[5]));
    std::string app0 = jpeg.substr(0, app0_end);
    // 8 MiB of a byte that is not FF, so a search for the next marker finds none before the limit.
    std::string markerless = app0 + std::string(8 << 20, '\x42') + jpeg.substr(app0.size());
    for (const std::string *bytes : {&segments, &markerless}) {
        fenced_bytes fenced(*bytes);
        // The 8192 bytes past the limit leave room for a reader that overshoots it slightly.
        // Everything beyond, up to the last whole page, faults.
        fenced.fence(k_limit + 8192, bytes->size());
        eb_image_facts f;
        ASSERT_EQ(eb_image_facts_of(fenced.data(), fenced.size(), &f), 0);
        EXPECT_STREQ(f.mime, "image/jpeg");
        EXPECT_EQ(f.width, 0u);
        EXPECT_EQ(f.height, 0u);
    }
}

TEST(ImageFacts, ImageDataIsNotRead) {
    picture_params p = picture(picture_format::png, 1500, 1500);
    for (auto format : {picture_format::png, picture_format::jpeg, picture_format::webp}) {
        p.format = format;
        std::string bytes = ebgen::make_picture(p);
        // With more than 12288 bytes, at least two full pages of 4096 lie behind the first. A
        // smaller picture could leave the fence empty and the test would prove nothing.
        ASSERT_GT(bytes.size(), 3u * 4096);
        fenced_bytes fenced(bytes);
        fenced.fence(4096, bytes.size());
        eb_image_facts f;
        ASSERT_EQ(eb_image_facts_of(fenced.data(), fenced.size(), &f), 0);
        EXPECT_EQ(f.width, 1500u) << f.mime;
    }
}

TEST(ImageInfo, JsonObject) {
    std::string png = png_16_bit();
    EXPECT_EQ(testutil::take(ebook_image_info(png.data(), png.size())),
              "{\"type\":\"image/png\",\"width\":64,\"height\":48,\"bit_depth\":16,"
              "\"components\":3,\"progressive\":false,\"animated\":false}");
    std::string svg = svg_with_prolog();
    // Numbers that the facts give as 0 become null in the JSON, while the two flags stay true or
    // false.
    EXPECT_EQ(testutil::take(ebook_image_info(svg.data(), svg.size())),
              "{\"type\":\"image/svg+xml\",\"width\":null,\"height\":null,\"bit_depth\":null,"
              "\"components\":null,\"progressive\":false,\"animated\":false}");
    // Null data of length 0 is an empty input and not an error: the call returns an object whose
    // type is null.
    EXPECT_EQ(testutil::take(ebook_image_info(nullptr, 0)),
              "{\"type\":null,\"width\":null,\"height\":null,\"bit_depth\":null,"
              "\"components\":null,\"progressive\":false,\"animated\":false}");
}

// With a length above 0 null data is an error. The second half shows that a call that succeeds
// empties the message left by the one before.
TEST(ImageInfo, NullData) {
    eb_set_error("stale");
    EXPECT_EQ(ebook_image_info(nullptr, 3), nullptr);
    EXPECT_EQ(testutil::last_error(), "NULL argument");
    std::string gif = gif_animated();
    char *json = ebook_image_info(gif.data(), gif.size());
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(testutil::last_error(), "");
    EXPECT_NE(std::strstr(json, "\"animated\":true"), nullptr);
    // The returned string belongs to the caller and is freed here by hand, because this test keeps
    // the raw pointer instead of passing it to take.
    ebook_free_string(json);
}

} // namespace
