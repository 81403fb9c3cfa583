// SPDX-License-Identifier: MIT
// EPUB, MOBI and FB2 files are read by position, range by range or piece by
// piece; the exported readers work on a whole buffer. Both paths must give the same record, the
// same JSON and the same message for every book, whole or damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

TEST(Positioned, SameResultsAsTheWholeBuffer) {
    size_t cases = 0;
    for (const auto &b : testutil::fixture_books()) {
        auto reader = b.name.ends_with(".epub")  ? eb_parse_epub
                      : b.name.ends_with(".fb2") ? eb_parse_fb2
                                                 : eb_parse_mobi;
        std::string ext = b.name.substr(b.name.rfind('.'));
        const size_t len = b.bytes.size();
        std::vector<size_t> cuts = {len};
        for (size_t i = 0; i < 32; ++i)
            cuts.push_back(len * i / 32);
        for (size_t i = 1; i < 80 && i < len; i += 3)
            cuts.push_back(len - i);
        for (size_t cut : cuts) {
            SCOPED_TRACE(b.name + " cut at " + std::to_string(cut));
            testutil::expect_paths_agree(reader, std::string_view(b.bytes).substr(0, cut), ext);
            ++cases;
        }
    }
    std::printf("positioned vs whole-buffer cases: %zu\n", cases);
}

} // namespace
