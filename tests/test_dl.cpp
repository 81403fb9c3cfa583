// SPDX-License-Identifier: MIT
// Libraries loaded on first use: a library that cannot be had, or lacks a
// function, gives one clear reason on every call; one that serves is loaded
// once however many threads ask at the same moment.
#include "eb_dl.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include <zlib.h>

// Declared for its type alone: no library defines it.
extern "C" int eb_test_function_nowhere(void);

namespace {

using quelvant::dl_library;
using quelvant::dl_symbols;

#define ZLIB_FUNCTIONS(X) X(zlibVersion) X(crc32)
#define ZLIB_AND_MISSING(X) X(zlibVersion) X(eb_test_function_nowhere)

struct zlib_api {
    ZLIB_FUNCTIONS(EB_DL_MEMBER)
};
struct lacking_api {
    ZLIB_AND_MISSING(EB_DL_MEMBER)
};

bool find_zlib(dl_symbols &symbols, zlib_api &api) {
    return true ZLIB_FUNCTIONS(EB_DL_FIND);
}

bool find_lacking(dl_symbols &symbols, lacking_api &api) {
    return true ZLIB_AND_MISSING(EB_DL_FIND);
}

TEST(LoadedOnUse, MissingLibraryNamesItselfOnEveryCall) {
    dl_library<zlib_api> lib("libeb-nowhere.so.9", "libnowhere", find_zlib);
    for (int call = 0; call < 2; ++call) {
        std::string why;
        EXPECT_EQ(lib.load(why), nullptr);
        EXPECT_EQ(why.rfind("libnowhere cannot be loaded: ", 0), 0u) << why;
        EXPECT_NE(why.find("libeb-nowhere.so.9"), std::string::npos) << why;
    }
}

TEST(LoadedOnUse, MissingFunctionIsNamed) {
    dl_library<lacking_api> lib("libz.so.1", "zlib", find_lacking);
    std::string why;
    EXPECT_EQ(lib.load(why), nullptr);
    EXPECT_EQ(why, "zlib lacks eb_test_function_nowhere");
}

TEST(LoadedOnUse, ServingLibraryIsLoadedOnceForAllThreads) {
    dl_library<zlib_api> lib("libz.so.1", "zlib", find_zlib);
    std::vector<const zlib_api *> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            std::string why;
            seen[i] = lib.load(why);
        });
    for (std::thread &t : threads)
        t.join();
    ASSERT_NE(seen[0], nullptr);
    for (const zlib_api *api : seen)
        EXPECT_EQ(api, seen[0]);
    EXPECT_EQ(&lib.api(), seen[0]);
    EXPECT_STREQ(lib.api().zlibVersion(), zlibVersion());
    const unsigned char text[] = "123456789";
    EXPECT_EQ(lib.api().crc32(0, text, 9), 0xCBF43926u);
}

} // namespace
