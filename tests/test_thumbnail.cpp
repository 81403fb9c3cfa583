// SPDX-License-Identifier: MIT
// Thumbnails of images in memory, checked by decoding them: type, size,
// depth, and that the picture is not blank; and the images refused.
#include "test_util.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>
#include <vips/vips.h>

#include "images.h"

using ebgen::picture_format;
using ebgen::picture_params;

namespace {

// Feeds generated pictures to eb_thumbnail_of and judges what comes back. The accepted sources are
// crossed with the output types, and each thumbnail is decoded again to compare loader, size,
// depth and bands with the table. The refused ones must give NULL, a zero length and a reason in
// the error slot. Further tests cover bad arguments, a one pixel box and several threads at once.
// A returned buffer belongs to the caller, who releases it with std::free.
struct source_case {
    const char *name;
    picture_params picture;
    int expect_width, expect_height; // at 256 px
    // Bands of a PNG and a WebP thumbnail (a JPEG has 3): an alpha channel is
    // kept, but the WebP encoder leaves out one that is wholly opaque, such
    // as the GIF loader's.
    int png_bands = 3, webp_bands = 3;
};

picture_params picture(picture_format format, int width, int height) {
    return ebgen::picture_of(format, width, height);
}

// The parameters come in by value, so the change touches only this copy. As change is a plain
// function pointer, the lambdas passed in the table must capture nothing.
picture_params with(picture_params p, void (*change)(picture_params &)) {
    change(p);
    return p;
}

// Expected sizes fit the picture into a 256 pixel square, keep its proportions and round to the
// nearest pixel: 600 x 900 gives 600 * 256 / 900 = 170.67, so 171 x 256, and 3000 x 1000 gives 256
// x 85. A picture that already fits keeps its size.
const source_case k_sources[] = {
    {"jpeg", picture(picture_format::jpeg, 600, 900), 171, 256},
    {"jpeg_wide", picture(picture_format::jpeg, 3000, 1000), 256, 85},
    {"jpeg_progressive",
     with(picture(picture_format::jpeg, 1024, 1024),
          [](picture_params &p) { p.progressive = true; }),
     256, 256},
    {"jpeg_cmyk",
     with(picture(picture_format::jpeg, 500, 800), [](picture_params &p) { p.cmyk = true; }), 160,
     256},
    {"png", picture(picture_format::png, 512, 768), 171, 256},
    {"png_16_bit",
     with(picture(picture_format::png, 400, 300), [](picture_params &p) { p.sixteen_bit = true; }),
     256, 192},
    {"png_alpha",
     with(picture(picture_format::png, 300, 300), [](picture_params &p) { p.alpha = true; }), 256,
     256, 4, 4},
    {"gif_animated",
     with(picture(picture_format::gif, 240, 360), [](picture_params &p) { p.frames = 3; }), 171,
     256, 4, 3},
    {"webp", picture(picture_format::webp, 1200, 1800), 171, 256},
    {"webp_lossless",
     with(picture(picture_format::webp, 640, 480), [](picture_params &p) { p.lossless = true; }),
     256, 192},
    {"small_is_not_enlarged", picture(picture_format::png, 100, 50), 100, 50},
};

struct output_case {
    const char *type;
    const char *loader;
};

const output_case k_outputs[] = {
    {"png", "pngload_buffer"},
    {"jpeg", "jpegload_buffer"},
    {"webp", "webpload_buffer"},
};

class Thumbnail : public ::testing::TestWithParam<std::tuple<source_case, output_case>> {};

TEST_P(Thumbnail, DecodesToTheFittedSize) {
    const auto &[source, output] = GetParam();
    std::string image = ebgen::make_picture(source.picture);
    size_t len = 0;
    // A message left by an earlier call must not make this one fail.
    eb_set_error("stale");
    unsigned char *thumb = eb_thumbnail_of(image.data(), image.size(), 256, output.type, &len);
    ASSERT_NE(thumb, nullptr) << testutil::last_error();
    // Copied and freed before the checks below, so an assertion that leaves the test early leaks
    // nothing.
    std::string bytes(reinterpret_cast<char *>(thumb), len);
    std::free(thumb);
    ebgen::decoded_picture d = ebgen::decode_picture(bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.loader, output.loader);
    EXPECT_EQ(d.width, source.expect_width);
    // For the animated GIF this is the height of one fitted 240 x 360 frame, not of its three
    // frames stacked.
    EXPECT_EQ(d.height, source.expect_height);
    // Holds for the 16-bit PNG source too, so its samples have to be reduced on the way.
    EXPECT_EQ(d.bits, 8);
    std::string type = output.type;
    // The GIF source, for instance, gives 4 bands as PNG, 3 as WebP and 3 as JPEG. The CMYK source
    // must come out with 3 in each type.
    EXPECT_EQ(d.bands, type == "png" ? source.png_bands : type == "webp" ? source.webp_bands : 3);
    // The gradient survives: neither black, white nor washed out to one value.
    EXPECT_GT(d.mean, 60);
    EXPECT_LT(d.mean, 200);
    // Nothing of the call stays in libvips's operation cache.
    EXPECT_EQ(vips_cache_get_size(), 0);
}

// Eleven sources times three outputs make 33 tests.
INSTANTIATE_TEST_SUITE_P(Formats, Thumbnail,
                         ::testing::Combine(::testing::ValuesIn(k_sources),
                                            ::testing::ValuesIn(k_outputs)),
                         [](const auto &info) {
                             // GoogleTest wants unique names of letters, digits and underscores,
                             // so the two table names are joined, as in jpeg_wide_to_png.
                             return std::string(std::get<0>(info.param).name) + "_to_" +
                                    std::get<1>(info.param).type;
                         });

struct refusal_case {
    const char *name;
    // A function rather than the bytes, so that the image is built when its test runs and not
    // while the table is initialized.
    std::string (*bytes)();
    const char *reason_start;
};

// The pixels present are those of a 64 x 64 picture and only the claimed size is huge, 3600
// megapixels, so the refusal has to come from the header.
std::string jpeg_claiming_60000() {
    return ebgen::claiming_size(ebgen::make_picture(picture(picture_format::jpeg, 64, 64)), 60000,
                                60000);
}
std::string png_claiming_60000() {
    return ebgen::claiming_size(ebgen::make_picture(picture(picture_format::png, 64, 64)), 60000,
                                60000);
}
std::string bmp() {
    return ebgen::make_bmp(40, 60);
}
std::string svg() {
    return ebgen::make_svg();
}
// Headers whose size reads well but which the decoder rejects: a JPEG frame
// of 3-bit samples, a PNG header with a wrong checksum.
std::string jpeg_bad_precision() {
    std::string jpeg = ebgen::make_picture(picture(picture_format::jpeg, 300, 300));
    // The marker FF C0 opens a baseline frame header. Two marker bytes and two length bytes
    // precede the sample precision, which is why the offset is 4.
    jpeg[jpeg.find("\xFF\xC0") + 4] = 3;
    return jpeg;
}
std::string png_bad_header_checksum() {
    std::string png = ebgen::make_picture(picture(picture_format::png, 300, 300));
    // The checksum of the IHDR chunk starts at byte 29: 8 bytes of signature, 4 of length, 4 of
    // type and 13 of data come before it. XOR with a nonzero value is certain to change the byte,
    // and the width and height stay intact.
    png[29] = static_cast<char>(png[29] ^ 0x55);
    return png;
}
std::string text() {
    return "not a picture";
}

// An empty reason_start matches any message, so those two cases ask only that some reason is
// given.
const refusal_case k_refusals[] = {
    {"jpeg_claiming_60000_square", jpeg_claiming_60000,
     "image of 60000 x 60000 pixels is over the limit of 100 megapixels"},
    {"png_claiming_60000_square", png_claiming_60000,
     "image of 60000 x 60000 pixels is over the limit of 100 megapixels"},
    {"bmp", bmp, "image/bmp images are not decoded"},
    {"svg", svg, "image/svg+xml images are not decoded"},
    {"jpeg_bad_precision", jpeg_bad_precision, ""},
    {"png_bad_header_checksum", png_bad_header_checksum, ""},
    {"text", text, "not an image of a known type"},
};

class ThumbnailRefusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(ThumbnailRefusal, NullWithTheReason) {
    const refusal_case &c = GetParam();
    std::string image = c.bytes();
    // Starts at a value other than 0, so the zero checked below must have been written by the
    // call.
    size_t len = 99;
    eb_clear_error();
    EXPECT_EQ(eb_thumbnail_of(image.data(), image.size(), 128, "png", &len), nullptr);
    EXPECT_EQ(len, 0u);
    std::string reason = testutil::last_error();
    // Needed beside the prefix check, which an empty message would pass when reason_start is
    // empty.
    EXPECT_FALSE(reason.empty());
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // a prefix.
    EXPECT_EQ(reason.rfind(c.reason_start, 0), 0u) << reason;
}

INSTANTIATE_TEST_SUITE_P(Images, ThumbnailRefusal, ::testing::ValuesIn(k_refusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ThumbnailRefusal, FirstImageLargerThanTheScreen) {
    // The decoder grows the screen to hold the first image, and so does the
    // header reader.
    std::string gif = ebgen::make_picture(picture(picture_format::gif, 16, 16));
    std::string claimed = ebgen::gif_first_image_claiming(gif, 20000, 20000);
    size_t len = 0;
    // 20000 x 20000 is 400 megapixels, four times the limit.
    EXPECT_EQ(eb_thumbnail_of(claimed.data(), claimed.size(), 64, nullptr, &len), nullptr);
    EXPECT_EQ(testutil::last_error(),
              "image of 20000 x 20000 pixels is over the limit of 100 megapixels");
}

TEST(ThumbnailRequest, BadArguments) {
    std::string png = ebgen::make_picture(picture(picture_format::png, 20, 20));
    size_t len = 5;
    EXPECT_EQ(eb_thumbnail_of(png.data(), png.size(), 64, "tiff", &len), nullptr);
    EXPECT_EQ(testutil::last_error(), "unsupported thumbnail type: tiff");
    EXPECT_EQ(len, 0u);
    // The accepted range is 1 to 4096, so 0 and 4097 sit just outside its two ends.
    for (int size : {0, -3, 4097}) {
        EXPECT_EQ(eb_thumbnail_of(png.data(), png.size(), size, "png", &len), nullptr);
        EXPECT_EQ(testutil::last_error(),
                  "thumbnail size out of range: " + std::to_string(size) + " (1 to 4096)");
    }
    EXPECT_EQ(eb_thumbnail_of(nullptr, 10, 64, "png", &len), nullptr);
    EXPECT_EQ(testutil::last_error(), "NULL argument");
    // With no place to store the length, the call has to refuse before it writes through the
    // pointer.
    EXPECT_EQ(eb_thumbnail_of(png.data(), png.size(), 64, "png", nullptr), nullptr);
    EXPECT_EQ(testutil::last_error(), "NULL argument");
}

// Fitting 600 x 900 into one pixel leaves a width of about 0.67, and neither side may drop to 0.
// The type is spelled "jpg" here and has to give a JPEG just as "jpeg" does.
TEST(ThumbnailRequest, OnePixel) {
    std::string jpeg = ebgen::make_picture(picture(picture_format::jpeg, 600, 900));
    size_t len = 0;
    unsigned char *thumb = eb_thumbnail_of(jpeg.data(), jpeg.size(), 1, "jpg", &len);
    ASSERT_NE(thumb, nullptr) << testutil::last_error();
    ebgen::decoded_picture d =
        ebgen::decode_picture(std::string(reinterpret_cast<char *>(thumb), len));
    std::free(thumb);
    EXPECT_EQ(d.loader, "jpegload_buffer");
    EXPECT_EQ(d.width, 1);
    EXPECT_EQ(d.height, 1);
}

} // namespace

namespace {

// Threads making thumbnails at once each get their own image's: nothing of
// one call (a cached loader, a buffer) reaches another.
TEST(ThumbnailThreads, EachGetsItsOwnImage) {
    // Each image has a width of its own and a height of 512, the longer side throughout, so a
    // thumbnail that reached the wrong thread shows in its width. Image 3 is 160 x 512 and must
    // come back as 40 x 128.
    constexpr int k_threads = 8;
    std::vector<std::string> images;
    for (int i = 0; i < k_threads; ++i)
        images.push_back(ebgen::make_picture(ebgen::picture_of(
            i % 2 ? picture_format::jpeg : picture_format::png, 64 + 32 * i, 512)));
    // One counter per thread: each thread writes only its own element, so no lock is needed, and
    // the vector is read after the join.
    std::vector<int> wrong(k_threads, 0);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing i while the threads run.
    for (int i = 0; i < k_threads; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 6; ++round) {
                size_t len = 0;
                unsigned char *thumb =
                    eb_thumbnail_of(images[i].data(), images[i].size(), 128, "png", &len);
                if (!thumb) {
                    ++wrong[i];
                    continue;
                }
                ebgen::decoded_picture d =
                    ebgen::decode_picture(std::string(reinterpret_cast<char *>(thumb), len));
                std::free(thumb);
                if (d.width != (64 + 32 * i) / 4 || d.height != 128)
                    ++wrong[i];
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(k_threads, 0));
}

} // namespace
