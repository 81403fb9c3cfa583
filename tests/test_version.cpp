// SPDX-License-Identifier: MIT
// The version reported at run time is the one the headers declare, and both
// are the project's own declaration in CMakeLists.txt.
#include "quelvant_ebook.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string declared_version() {
    std::ifstream in(std::string(EBOOK_SOURCE_DIR) + "/CMakeLists.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch m;
    const std::string s = text.str();
    if (!std::regex_search(s, m, std::regex(R"(project\(quelvant_ebook VERSION ([0-9.]+))")))
        return "";
    return m[1];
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
    ebook_free_string(ebook_info("/nonexistent/book.epub"));
    const std::string before = ebook_last_error();
    ASSERT_FALSE(before.empty());
    (void)ebook_version();
    EXPECT_EQ(before, ebook_last_error());
}

} // namespace
