// SPDX-License-Identifier: MIT
// The lenient Base64 decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "test_util.h"

namespace {

// Decodes an exact-size heap copy of src (no NUL after it, so the address
// sanitizer sees a read past the end) and returns the decoded bytes.
std::string decode(std::string_view src) {
    char *copy = static_cast<char *>(std::calloc(src.empty() ? 1 : src.size(), 1));
    if (!src.empty())
        std::memcpy(copy, src.data(), src.size());
    size_t n = 12345;
    unsigned char *out = eb_b64_decode(copy, src.size(), &n);
    std::free(copy);
    EXPECT_NE(out, nullptr) << src;
    std::string bytes = out ? std::string(reinterpret_cast<char *>(out), n) : "<null>";
    std::free(out);
    return bytes;
}

struct b64_case {
    const char *src;
    std::string bytes;
};

TEST(Base64, PaddedInputDecodesAsTheStandardSays) {
    const b64_case cases[] = {
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"Zm9vYmFy", "foobar"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYg==", "foob"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"AAAA", std::string(3, '\0')},
        {"////", "\xFF\xFF\xFF"},
        {"SGVsbG8sIHdvcmxkIQ==", "Hello, world!"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode(c.src), c.bytes) << c.src;
}

TEST(Base64, BytesOutsideTheAlphabetArePassedOver) {
    const b64_case cases[] = {
        {"TW Fu", "Man"},
        {"T\tW\r\nF\nu", "Man"},
        {"  Zm9v\n  YmFy\n", "foobar"},
        {"T.W,F;u!", "Man"},
        {"T\xC3\xA9WFu\x7F\x01", "Man"},
        {"TW-F_u", "Man"}, // the URL-safe symbols are not part of the alphabet
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode(c.src), c.bytes) << c.src;
    // A NUL is skipped like any other byte.
    EXPECT_EQ(decode(std::string_view("Zm9v\0YmFy", 9)), "foobar");
}

// Whole groups are decoded four symbols at a time: a stray byte or a '='
// at any place, which moves every later group off the four-symbol grid or
// ends the data there, gives what decoding symbol by symbol gives.
TEST(Base64, AStrayByteOrPaddingAnywhereInALongText) {
    const std::string enc = "SGVsbG8sIHdvcmxkISBIZWxsbywgd29ybGQh"; // "Hello, world! " twice
    const std::string raw = "Hello, world! Hello, world!";
    for (size_t at = 0; at <= enc.size(); ++at) {
        std::string stray = enc.substr(0, at) + "\n" + enc.substr(at);
        EXPECT_EQ(decode(stray), raw) << at;
        std::string padded = enc.substr(0, at) + "=" + enc.substr(at);
        EXPECT_EQ(decode(padded), raw.substr(0, at * 3 / 4)) << at;
    }
}

TEST(Base64, FirstPaddingEndsTheData) {
    const b64_case cases[] = {
        {"TQ==TWFu", "M"}, {"TWE=TWFu", "Ma"}, {"TWFu=TWFu", "Man"}, {"=TWFu", ""}, {"TW=Fu", "M"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode(c.src), c.bytes) << c.src;
}

TEST(Base64, UnpaddedInputKeepsItsWholeBytes) {
    const b64_case cases[] = {
        {"TQ", "M"}, {"TWE", "Ma"}, {"T", ""}, {"TWFuT", "Man"}, {"TWFuTW", "ManM"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode(c.src), c.bytes) << c.src;
}

TEST(Base64, EmptyAndBlankInputGiveNoBytesButABuffer) {
    for (const char *src : {"", " \t\r\n", "\n\n\n\n\n\n\n\n"}) {
        size_t n = 99;
        unsigned char *out = eb_b64_decode(src, std::strlen(src), &n);
        EXPECT_NE(out, nullptr);
        EXPECT_EQ(n, 0u);
        std::free(out);
    }
}

// Every byte value through a round trip, at every length of the tail group,
// with the text wrapped as FB2 books wrap it.
TEST(Base64, RoundTripOfWrappedText) {
    static const char k_alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t len : {255u, 256u, 257u, 1000u}) {
        std::string raw;
        for (size_t i = 0; i < len; ++i)
            raw.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
        std::string enc;
        for (size_t i = 0; i < raw.size(); i += 3) {
            uint32_t v = static_cast<unsigned char>(raw[i]) << 16;
            size_t left = raw.size() - i;
            if (left > 1)
                v |= static_cast<unsigned char>(raw[i + 1]) << 8;
            if (left > 2)
                v |= static_cast<unsigned char>(raw[i + 2]);
            enc += k_alphabet[(v >> 18) & 63];
            enc += k_alphabet[(v >> 12) & 63];
            enc += left > 1 ? k_alphabet[(v >> 6) & 63] : '=';
            enc += left > 2 ? k_alphabet[v & 63] : '=';
            if ((i / 3 + 1) % 19 == 0)
                enc += "\r\n    ";
        }
        EXPECT_EQ(decode(enc), raw) << len;
    }
}

} // namespace
