// SPDX-License-Identifier: MIT
// Every truncation of a sample of each format that only the full record
// reads, through ebook_metadata and ebook_cover: a record or a message, never
// a crash or a hang (the suite also runs under the sanitizers).
#include "comic_gen.h"
#include "fb2_gen.h"
#include "gen_common.h"
#include "mobi_gen.h"
#include "palm_gen.h"
#include "pdf_gen.h"
#include "test_util.h"
#include "zip_gen.h"

#include <functional>
#include <gtest/gtest.h>

using namespace testutil;

namespace {

// Cuts a generated book at every length from nothing to the whole file and reads each piece
// through ebook_metadata and ebook_cover. Each sample pairs a file name with a function that
// builds the bytes, and one parameterized test runs over them all. Either call may fail on a
// piece, but then it must leave a message.
struct sample {
    const char *name;
    // The extension tells the format, and each test has a temporary directory of its own, so two
    // samples can share the name d.pdf.
    std::string file;
    std::function<std::string()> build;
};

class EveryTruncation : public testing::TestWithParam<sample> {};

TEST_P(EveryTruncation, RecordOrMessage) {
    std::string bytes = GetParam().build();
    ASSERT_FALSE(bytes.empty());
    temp_dir d;
    size_t failures = 0;
    // The upper bound is included, so the last pass reads the uncut file. Every pass writes and
    // reads the book again, so the work grows with the square of its size and samples should stay
    // small.
    for (size_t n = 0; n <= bytes.size(); ++n) {
        std::string path = d.write(GetParam().file, std::string_view(bytes).substr(0, n));
        std::optional<std::string> record = take(ebook_metadata(path.c_str()));
        if (!record) {
            ++failures;
            // Checked before ebook_cover runs, as that call can set a message of its own.
            ASSERT_FALSE(last_error().empty()) << n;
        }
        size_t len = 0;
        unsigned char *cover = ebook_cover(path.c_str(), &len, nullptr, 0);
        if (!cover) {
            ASSERT_FALSE(last_error().empty()) << n;
        }
        // Also reached with a null cover after a failed read.
        ebook_free_string(reinterpret_cast<char *>(cover));
    }
    // The whole file reads; most cut ones do not.
    EXPECT_GT(failures, 0u);
    EXPECT_TRUE(take(ebook_metadata(d.write(GetParam().file, bytes).c_str())));
}

std::string small_fb2_zip() {
    ebgen::fb2_params p;
    p.cover = ebgen::tiny_jpeg(1);
    return ebgen::build_zip({ebgen::make_member("book.fb2", ebgen::build_fb2(p))});
}

std::string small_mobi() {
    ebgen::mobi_params p;
    p.author = "Ann Lee";
    p.text_size = 64;
    p.cover = ebgen::tiny_jpeg(2);
    return ebgen::build_mobi(p);
}

// Object streams pack PDF objects inside a stream instead of writing each at the top level, so
// cuts here fall inside that container.
std::string object_stream_pdf() {
    ebgen::pdf_params p = ebgen::sample_pdf_params(2);
    p.object_streams = true;
    return ebgen::build_pdf(p);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, EveryTruncation,
    testing::Values(sample{"Fb2Zip", "b.fb2.zip", small_fb2_zip},
                    sample{"Prc", "b.prc", small_mobi},
                    sample{"PalmDoc", "b.pdb",
                           [] { return ebgen::build_palm("Text", "TEXtREAd", 64); }},
                    sample{"Cbz", "c.cbz", [] { return ebgen::sample_cbz(); }},
                    sample{"Cbr", "c.cbr", [] { return ebgen::sample_cbr(); }},
                    sample{"Cb7", "c.cb7", [] { return ebgen::sample_cb7(); }},
                    sample{"Cbt", "c.cbt", [] { return ebgen::sample_cbt(); }},
                    sample{"Pdf", "d.pdf", [] { return ebgen::sample_pdf(2); }},
                    sample{"PdfObjectStreams", "d.pdf", object_stream_pdf}),
    [](const testing::TestParamInfo<sample> &i) { return std::string(i.param.name); });

} // namespace
