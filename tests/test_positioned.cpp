// SPDX-License-Identifier: MIT
// EPUB and MOBI files are read by position, range by range; the exported
// readers work on a whole buffer. Both paths must give the same record, the
// same JSON and the same message for every book, whole or damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epub_gen.h"
#include "mobi_gen.h"
#include "samples.h"
#include "test_util.h"
#include "zip_gen.h"

namespace {

struct book {
    std::string name;
    std::string bytes;
};

std::vector<book> books() {
    std::vector<book> all;
    for (const auto &s : ebgen::sample_books())
        if (s.name.ends_with(".epub") || s.name.ends_with(".mobi") || s.name.ends_with(".azw3"))
            all.push_back({s.name, s.bytes});
    // Fixtures of the shapes that take other paths through the readers.
    ebgen::epub_params drm = ebgen::sample_epub3_params();
    drm.encryption = ebgen::epub_encryption::drm;
    all.push_back({"drm.epub", ebgen::build_epub(drm)});
    ebgen::epub_params fonts = ebgen::sample_epub2_params();
    fonts.encryption = ebgen::epub_encryption::font_idpf;
    all.push_back({"fonts.epub", ebgen::build_epub(fonts)});
    ebgen::epub_params big = ebgen::sample_epub2_params();
    big.target_size = 3u << 20;
    all.push_back({"big.epub", ebgen::build_epub(big)});
    auto members = ebgen::epub_members(ebgen::sample_epub3_params());
    members.back().crc = 0x12345678;
    all.push_back({"badcrc.epub", ebgen::build_zip(members)});
    ebgen::mobi_params locked = ebgen::sample_mobi_params(false);
    locked.encryption = 2;
    all.push_back({"locked.mobi", ebgen::build_mobi(locked)});
    ebgen::mobi_params palm = ebgen::sample_mobi_params(true);
    palm.palmdoc_only = true;
    all.push_back({"palm.azw3", ebgen::build_mobi(palm)});
    ebgen::mobi_params large = ebgen::sample_mobi_params(false);
    large.text_size = 2u << 20;
    all.push_back({"large.mobi", ebgen::build_mobi(large)});
    return all;
}

TEST(Positioned, SameResultsAsTheWholeBuffer) {
    size_t cases = 0;
    for (const auto &b : books()) {
        auto reader = b.name.ends_with(".epub") ? eb_parse_epub : eb_parse_mobi;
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
