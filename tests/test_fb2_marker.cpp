// SPDX-License-Identifier: MIT
// The FB2 encryption-marker search: every code path (portable, SSE2, AVX2,
// AVX-512) against a plain substring search of the text cut at its first NUL,
// with markers at every offset around the 64- and 256-byte blocks, near the
// ends, beside NULs and among decoys.
#include "eb_fb2_marker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

using quelvant::has_fb2_encryption_marker;
using quelvant::has_fb2_encryption_marker_by;
using quelvant::marker_path;

namespace {

// What the search must answer: a marker wholly before the first NUL.
bool expected(std::string_view text) {
    // With no NUL, find gives npos and substr keeps the whole text. With one, a marker that starts
    // before it but runs over it is cut and doesn't count.
    std::string_view cut = text.substr(0, text.find('\0'));
    return cut.find("<encrypted") != cut.npos || cut.find("FictionBookEncryption") != cut.npos;
}

// Base64-like filler, the bulk of a real book, with a 'y' or 'p' often.
std::string filler(size_t n, uint32_t seed) {
    // The alphabet has no '<', so filler can never form "<encrypted" by itself.
    static const char k_alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s(n, 'A');
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps, so a given seed yields the same text on every run and a
        // failure can be repeated.
        seed = seed * 1103515245u + 12345u;
        // Every 77th byte is a newline (i = 76, 153, ...), giving lines of 76 characters. The
        // other bytes come from the generator's bits above the low 16.
        s[i] = i % 77 == 76 ? '\n' : k_alphabet[(seed >> 16) % 64];
    }
    return s;
}

// Each TEST_P below runs once for each search path. The parameter picks the path, and check()
// compares its answer with expected() on the same bytes.
class MarkerPaths : public ::testing::TestWithParam<marker_path> {
  protected:
    // Checked on an exact-size heap copy, so that a read past the end is
    // caught by the address sanitizer.
    void check(const std::string &text, const std::string &what) const {
        // An empty text gets a one-byte array, while the length passed to the search stays 0.
        std::unique_ptr<char[]> copy(new char[text.size() ? text.size() : 1]);
        std::copy(text.begin(), text.end(), copy.get());
        EXPECT_EQ(has_fb2_encryption_marker_by(GetParam(), copy.get(), text.size()), expected(text))
            << what << " (" << text.size() << " bytes)";
    }
};

// The markers are 10 and 21 bytes long and both contain "yp", at offsets 5 and 15, which is why
// that pair serves as bait in the tests below.
const char *const k_markers[] = {"<encrypted", "FictionBookEncryption"};

TEST_P(MarkerPaths, MarkerAtEveryOffsetOfThreeBlocks) {
    for (const char *marker : k_markers)
        for (size_t at = 0; at < 200; ++at) {
            std::string text = filler(200, 7);
            // Replacing zero characters inserts the marker, so the text grows to 210 or 221 bytes.
            // At offset 60 "<encrypted" fills bytes 60 to 69 and straddles the first 64-byte
            // boundary.
            text.replace(at, 0, marker);
            check(text, std::string(marker) + " at " + std::to_string(at));
        }
}

// The widest path tests 256 bytes at a time, then each 64-byte block of a
// 256-byte block that holds a pair or a NUL.
TEST_P(MarkerPaths, MarkerAtEveryOffsetOfThreeWideBlocks) {
    for (const char *marker : k_markers)
        for (size_t at = 0; at < 800; ++at)
            for (size_t nul : {size_t{255}, at + 1, at + 40, size_t{2000}}) {
                std::string text = filler(800, 29);
                text.replace(at, 0, marker);
                // 255 is the last byte of the first wide block, at + 1 breaks the marker, and at +
                // 40 lies beyond even the longer one. 2000 is past the end, so no NUL is written.
                // With the NUL at 255, "<encrypted" counts at offset 245 (bytes 245 to 254) but
                // not at 246.
                if (nul < text.size())
                    text[nul] = '\0';
                check(text, std::string(marker) + " at " + std::to_string(at) + ", NUL at " +
                                std::to_string(nul));
            }
}

TEST_P(MarkerPaths, PairsAndNulsInEveryBlockOfAWideOne) {
    // 257 and 513 leave a single byte after one or two full 256-byte blocks, so the tail is tested
    // too.
    for (size_t len : {size_t{257}, size_t{300}, size_t{513}, size_t{1000}})
        for (size_t at = 0; at + 2 <= len; ++at) {
            std::string text = filler(len, 31);
            text.replace(at, 2, "yp");
            check(text, "a pair at " + std::to_string(at));
            // The NUL replaces the 'y' of the pair. The marker appended behind it must then be
            // ignored, whichever block the NUL is in.
            text[at] = '\0';
            check(text + "<encrypted", "a NUL at " + std::to_string(at) + ", a marker after");
        }
}

// Prefixes of 0 to 159 bytes put the marker's last byte at every position within a 64-byte block,
// with nothing after it.
TEST_P(MarkerPaths, MarkerEndingAtTheLastByte) {
    for (const char *marker : k_markers)
        for (size_t len = 0; len < 160; ++len)
            check(filler(len, 3) + marker, std::string(marker) + " last");
}

TEST_P(MarkerPaths, MarkerCutByTheEnd) {
    for (const char *marker : k_markers) {
        std::string whole = filler(130, 5) + marker;
        // At least one byte of the marker always remains. The missing bytes lie beyond the heap
        // copy, so a search that compares a full marker there reads out of bounds.
        for (size_t cut = 1; cut < std::strlen(marker); ++cut)
            check(whole.substr(0, whole.size() - cut), std::string(marker) + " cut");
    }
}

TEST_P(MarkerPaths, NulBeforeInsideAndAfterTheMarker) {
    for (const char *marker : k_markers) {
        const size_t len = std::strlen(marker);
        for (size_t at : {0u, 1u, 30u, 63u, 64u, 65u, 100u})
            for (size_t nul = 0; nul < 200; ++nul) {
                // The NUL overwrites a byte and does not shift the text. For "<encrypted" at 64
                // (bytes 64 to 73), a NUL at 73 hides the marker and one at 74 does not.
                std::string text = filler(200, 11);
                text.replace(at, 0, marker);
                if (nul < text.size())
                    text[nul] = '\0';
                check(text, std::string(marker) + " at " + std::to_string(at) + ", NUL at " +
                                std::to_string(nul) +
                                (nul >= at && nul < at + len ? " (inside)" : ""));
            }
    }
}

TEST_P(MarkerPaths, DecoysAreNotMarkers) {
    // Most of these hold the "yp" pair but miss a marker by a letter's case, a lost end character
    // or an added space.
    const char *const decoys[] = {"ncrypt",
                                  "yp",
                                  "<Encrypted",
                                  "<encrypte",
                                  "encrypted",
                                  "fictionBookEncryption",
                                  "FictionBookencryption",
                                  "ictionBookEncryption",
                                  "<encryptEd",
                                  "< encrypted",
                                  "FictionBook Encryption"};
    for (const char *decoy : decoys)
        for (size_t at : {0u, 5u, 60u, 64u, 120u}) {
            std::string text = filler(190, 13);
            text.replace(at, 0, decoy);
            check(text, std::string("decoy ") + decoy);
            // expected() would also say yes if the filler happened to complete a decoy, such as a
            // 'd' after "<encrypte". The fixed answer here rules that out.
            EXPECT_FALSE(has_fb2_encryption_marker_by(GetParam(), text.data(), text.size()))
                << decoy;
        }
}

TEST_P(MarkerPaths, ManyPairsInOneBlockAndOverlappingMarkers) {
    std::string pairs;
    for (int i = 0; i < 40; ++i)
        pairs += "yp";
    check(pairs, "pairs alone");
    check(pairs + "<encrypted", "pairs then a marker");
    check("FictionBookEncryption<encrypted", "both");
    // The first pair belongs to a failed candidate, and the search must go on to the real marker
    // at offset 7.
    check("<encryp<encrypted", "a marker after a broken one");
    // The NUL is added as a std::string because a plain literal would end at it.
    check("FictionBookEncryptio" + std::string(1, '\0') + "n<encrypted", "NUL in the word");
}

TEST_P(MarkerPaths, EmptyAndShortTexts) {
    check("", "empty");
    for (size_t len = 1; len < 80; ++len)
        check(filler(len, 17), "filler");
    check(std::string(1, '\0') + "<encrypted", "NUL first");
}

TEST_P(MarkerPaths, LargeTextAgreesWithTheFastestPath) {
    std::string text = filler(1 << 20, 19);
    text.replace(900001, 0, "FictionBookEncryption");
    // The marker fills bytes 900001 to 900021, so the first NUL hides it, the second comes after
    // it, and the third value writes none.
    for (size_t nul : {size_t{900000}, size_t{900030}, text.size()}) {
        std::string t = text;
        if (nul < t.size())
            t[nul] = '\0';
        check(t, "large, NUL at " + std::to_string(nul));
        EXPECT_EQ(has_fb2_encryption_marker_by(GetParam(), t.data(), t.size()),
                  has_fb2_encryption_marker(t.data(), t.size()));
    }
}

// The answer for the text fed piece by piece, each piece in a heap copy of
// its own size.
bool streamed(const std::string &text, size_t piece) {
    quelvant::fb2_marker_stream stream;
    // The piece size must not be zero, or the loop would never advance.
    for (size_t at = 0; at < text.size(); at += piece) {
        std::string part = text.substr(at, piece);
        // The copy is freed before the next piece is fed, so a stream that kept a pointer into it
        // would be caught by the address sanitizer.
        std::unique_ptr<char[]> copy(new char[part.size()]);
        std::copy(part.begin(), part.end(), copy.get());
        // Once feed returns true the rest is never fed, so found() must already hold the answer
        // for the whole text.
        if (stream.feed(copy.get(), part.size()))
            break;
    }
    return stream.found();
}

// Markers across every boundary between two pieces, pieces shorter than a
// marker, and NULs in the piece before, in the marker and after it.
TEST(MarkerStream, AgreesWithTheWholeText) {
    for (const char *marker : k_markers)
        for (size_t at = 0; at < 90; ++at)
            for (size_t nul : {size_t{0}, at, at + 3, at + 40, size_t{500}}) {
                std::string text = filler(150, 23);
                text.replace(at, 0, marker);
                if (nul < text.size())
                    text[nul] = '\0';
                // Pieces of one byte spread a marker over 10 or 21 calls, 19 to 21 sit around the
                // longer marker's length, and 1000 feeds the text whole.
                for (size_t piece : {1u, 2u, 7u, 19u, 20u, 21u, 33u, 64u, 65u, 1000u})
                    EXPECT_EQ(streamed(text, piece), expected(text))
                        << marker << " at " << at << ", NUL at " << nul << ", pieces of " << piece;
            }
    // Nothing is fed here, so this checks the answer of a fresh stream.
    EXPECT_FALSE(streamed(std::string(), 4));
}

INSTANTIATE_TEST_SUITE_P(Paths, MarkerPaths,
                         ::testing::Values(marker_path::portable, marker_path::sse2,
                                           marker_path::avx2, marker_path::avx512),
                         [](const auto &info) {
                             // These become part of the test names, which must be unique and made
                             // of letters, digits and underscores.
                             switch (info.param) {
                             case marker_path::portable:
                                 return std::string("portable");
                             case marker_path::sse2:
                                 return std::string("sse2");
                             case marker_path::avx2:
                                 return std::string("avx2");
                             case marker_path::avx512:
                                 return std::string("avx512");
                             }
                             return std::string("unknown");
                         });

} // namespace
