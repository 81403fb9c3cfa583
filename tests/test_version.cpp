// SPDX-License-Identifier: MIT
// The version reported at run time is the one the headers declare, and both
// are the project's own declaration in CMakeLists.txt.
#include "quelvant_ebook.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads CMakeLists.txt from the source tree at run time and returns the digits and dots after the
// key. A file that cannot be opened leaves the text empty, so the key is not found and the result
// is an empty string.
std::string declared_version() {
    std::ifstream in(std::string(EBOOK_SOURCE_DIR) + "/CMakeLists.txt");
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const std::string key = "project(quelvant_ebook VERSION ";
    const size_t at = s.find(key);
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size();
    // For "1.2.3 LANGUAGES" the count is 5. If nothing but digits and dots follows, npos minus
    // from is still a count that substr cuts at the end.
    return s.substr(from, s.find_first_not_of("0123456789.", from) - from);
}

TEST(Version, FunctionGivesTheHeaderString) {
    ASSERT_NE(ebook_version(), nullptr);
    EXPECT_STREQ(ebook_version(), EBOOK_VERSION_STRING);
    EXPECT_EQ(ebook_version(), ebook_version()); // one static string
}

TEST(Version, StringIsMadeOfTheNumbers) {
    const std::string parts = std::to_string(EBOOK_VERSION_MAJOR) + "." +
                              std::to_string(EBOOK_VERSION_MINOR) + "." +
                              std::to_string(EBOOK_VERSION_PATCH);
    EXPECT_EQ(parts, EBOOK_VERSION_STRING);
}

TEST(Version, IsTheProjectsDeclaration) {
    EXPECT_EQ(declared_version(), EBOOK_VERSION_STRING);
}

TEST(Version, LeavesTheErrorSlotAlone) {
    // This call has to fail, so that the slot holds a message that a later call could disturb.
    ebook_free_string(ebook_info("/nonexistent/book.epub"));
    // Copied, since a kept pointer might show the new message too and compare equal to itself.
    const std::string before = ebook_last_error();
    ASSERT_FALSE(before.empty());
    (void)ebook_version();
    EXPECT_EQ(before, ebook_last_error());
}

} // namespace
