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

using testutil::meta_holder;
using testutil::temp_dir;

struct result {
    std::optional<std::string> json;
    std::string error;
    std::optional<std::string> cover;
    std::string cover_error;
    bool operator==(const result &) const = default;
};

result through_files(const std::string &path, const std::string &out) {
    result r;
    r.json = testutil::take(ebook_info(path.c_str()));
    r.error = testutil::last_error();
    std::remove(out.c_str());
    if (ebook_extract_cover(path.c_str(), out.c_str()) == 0)
        r.cover = testutil::read_file(out);
    r.cover_error = testutil::last_error();
    return r;
}

result through_buffer(int (*reader)(const char *, size_t, eb_meta *, int),
                      const std::string &bytes) {
    result r;
    {
        meta_holder m;
        eb_clear_error();
        int rc = testutil::parse_with(reader, bytes, m.get(), 0);
        r.error = testutil::last_error();
        if (rc == 0 || m->drm)
            r.json = testutil::take(eb_meta_to_json(m.get()));
    }
    meta_holder m;
    eb_clear_error();
    if (testutil::parse_with(reader, bytes, m.get(), 1) != 0) {
        r.cover_error = testutil::last_error();
    } else if (!m->cover_data || m->cover_len == 0) {
        r.cover_error = "no cover image found";
    } else {
        r.cover = std::string(reinterpret_cast<char *>(m->cover_data), m->cover_len);
        r.cover_error = testutil::last_error();
    }
    return r;
}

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
    temp_dir d;
    std::string out = d.path() + "/cover.out";
    size_t cases = 0;
    for (const auto &b : books()) {
        auto reader = b.name.ends_with(".epub") ? eb_parse_epub : eb_parse_mobi;
        const size_t len = b.bytes.size();
        std::vector<size_t> cuts = {len};
        for (size_t i = 0; i < 32; ++i)
            cuts.push_back(len * i / 32);
        for (size_t i = 1; i < 80 && i < len; i += 3)
            cuts.push_back(len - i);
        for (size_t cut : cuts) {
            std::string bytes = b.bytes.substr(0, cut);
            std::string path = d.write(b.name, bytes);
            result file = through_files(path, out);
            result whole = through_buffer(reader, bytes);
            EXPECT_EQ(file.json, whole.json) << b.name << " cut at " << cut;
            EXPECT_EQ(file.error, whole.error) << b.name << " cut at " << cut;
            EXPECT_EQ(file.cover, whole.cover) << b.name << " cut at " << cut;
            EXPECT_EQ(file.cover_error, whole.cover_error) << b.name << " cut at " << cut;
            ++cases;
        }
    }
    std::printf("positioned vs whole-buffer cases: %zu\n", cases);
}

} // namespace
