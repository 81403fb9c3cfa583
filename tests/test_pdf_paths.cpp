// SPDX-License-Identifier: MIT
// The PDF reader's two paths over every PDF the tests know: where our own
// reader takes a document, qpdf must read it to the same facts and the same
// record; the documents it must take, and those it must leave to qpdf.
#include "eb_pdf_input.h"
#include "eb_pdf_lazy.h"
#include "eb_pdf_qpdf.h"
#include "eb_pdf_syntax.h"
#include "eb_record.h"
#include "eb_source.h"
#include "pdf_gen.h"
#include "positioned_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace quelvant;

namespace {

struct sample {
    std::string name;
    std::string bytes;
};

std::vector<sample> samples() {
    std::vector<sample> out;
    for (auto &[name, bytes] : ebgen::pdf_fixtures())
        out.push_back({name, bytes});
    std::filesystem::path dir = std::filesystem::path(EBOOK_SOURCE_DIR) / "fuzz/regressions/pdf";
    for (const auto &f : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(f.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // A fuzz input's first byte picks the file's name.
        out.push_back({"regression-" + f.path().filename().string(), bytes.str().substr(1)});
    }
    return out;
}

std::string record_json(const pdf_facts &f) {
    record::book b;
    pdf_facts_record(b, f);
    char *json = record::to_json(b);
    std::string out(json);
    std::free(json);
    return out;
}

void expect_same(const pdf_facts &a, const pdf_facts &b) {
    EXPECT_TRUE(pdf_facts_equal(a, b));
    EXPECT_EQ(record_json(a), record_json(b));
}

// True when our own reader took the document, from memory and by position
// alike; then, where every cross-reference entry is well formed, qpdf
// agrees with it.
bool same_through_both(const std::string &bytes, bool want_cover) {
    memory_source lazy_src(bytes.data(), bytes.size());
    pdf_facts lazy;
    bool taken = read_pdf_facts_lazy(lazy_src, want_cover, lazy);
    testutil::positioned_source by_position(bytes);
    pdf_facts windowed;
    EXPECT_EQ(read_pdf_facts_lazy(by_position, want_cover, windowed), taken);
    if (!taken)
        return false;
    expect_same(lazy, windowed);
    if (!pdf_xref_entries_sound(lazy_src))
        return true;
    memory_source qpdf_src(bytes.data(), bytes.size());
    pdf_facts qpdf;
    pdf_outcome out = read_pdf_facts_qpdf(qpdf_src, want_cover, qpdf);
    EXPECT_EQ(out.status, pdf_status::ok) << out.why;
    expect_same(lazy, qpdf);
    return true;
}

// The documents our own reader must take; every other one it leaves.
const std::set<std::string> k_taken = {"sample",
                                       "info-only",
                                       "object-streams",
                                       "small-image",
                                       "two-images",
                                       "flate-image",
                                       "jpeg-under-flate",
                                       "jpeg2000",
                                       "jpeg2000-under-flate",
                                       "no-image",
                                       "broken-xmp",
                                       "unicode-info",
                                       "pages-2000",
                                       "pages-2000-object-streams",
                                       "incremental-update",
                                       "incremental-update-object-streams",
                                       "hand-written",
                                       "hand-written-crlf",
                                       "hand-written-png-rows",
                                       "png-rows-far-down",
                                       "png-rows-far-down-mixed",
                                       "png-rows-far-down-up",
                                       "regression-sample",
                                       "regression-object-streams"};

TEST(PdfPaths, SameFactsAndRecordThroughBoth) {
    for (const sample &s : samples()) {
        SCOPED_TRACE(s.name);
        const char *why = "";
        memory_source src(s.bytes.data(), s.bytes.size());
        pdf_facts facts;
        bool taken = read_pdf_facts_lazy(src, true, facts, &why);
        if (k_taken.count(s.name)) {
            EXPECT_TRUE(taken) << why;
            EXPECT_TRUE(pdf_xref_entries_sound(src));
        } else if (!s.name.starts_with("regression-")) {
            EXPECT_FALSE(taken);
        }
        EXPECT_EQ(same_through_both(s.bytes, true), taken);
        EXPECT_EQ(same_through_both(s.bytes, false), taken);
    }
}

// A classic table damaged in an entry the record does not use: our reader
// reads the document (the entries it uses are sound), where qpdf checks
// every entry, rebuilds the table and, the page tree being damaged too,
// gives up. The one known difference between the two paths.
TEST(PdfPaths, DamagedUnusedEntryIsReadByOurReaderAlone) {
    std::ifstream in(std::filesystem::path(EBOOK_SOURCE_DIR) /
                         "fuzz/regressions/pdf/damaged-unused-xref-entry",
                     std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string doc = bytes.str().substr(1);
    memory_source ours(doc.data(), doc.size()), theirs(doc.data(), doc.size());
    pdf_facts a, b;
    EXPECT_TRUE(read_pdf_facts_lazy(ours, true, a));
    EXPECT_FALSE(pdf_xref_entries_sound(ours));
    EXPECT_EQ(read_pdf_facts_qpdf(theirs, true, b).status, pdf_status::damaged);
}

// Every prefix of the hand-written documents: declined, or read as qpdf reads it.
TEST(PdfPaths, EveryTruncationDeclinedOrTheSame) {
    for (const std::string &doc : {ebgen::hand_written_pdf(), ebgen::hand_written_pdf("\r\n"),
                                   ebgen::hand_written_pdf("\n", true)})
        for (size_t n = 0; n < doc.size(); ++n) {
            SCOPED_TRACE(n);
            same_through_both(doc.substr(0, n), true);
        }
}

// A reference laid across the end of the first window our reader reads (8
// KiB), its first number and a blank inside it: taken for a number, the
// Info's author would be no text, where the document is one our reader
// leaves to qpdf (an object whose value is a reference).
TEST(PdfPaths, ReferenceAcrossAWindowsEndIsOne) {
    ebgen::raw_pdf p;
    p.trailer = "/Root 1 0 R /Info 4 0 R";
    p.objects = {{"<< /Type /Catalog /Pages 2 0 R >>"},
                 {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                 {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
                 {"<< /Title (Across) /Author 5 0 R >>"},
                 {"6 0 R"},
                 {"(Behind)"}};
    std::string doc = ebgen::write_raw_pdf(p);
    size_t value_at = doc.find("5 0 obj\n") + 8;
    constexpr size_t k_first_read = 8192;
    p.objects[4].body = std::string(k_first_read - 2 - value_at, ' ') + "6 0 R";
    doc = ebgen::write_raw_pdf(p);
    ASSERT_EQ(doc.compare(k_first_read - 2, 4, "6 0 "), 0);
    EXPECT_FALSE(same_through_both(doc, false));
}

} // namespace

// A JPEG under a Flate label it was never compressed with: our reader leaves
// the cover to qpdf, which gives the image's facts and no bytes.
TEST(PdfPaths, FlateLayerThatDoesNotInflateGivesNoCoverBytes) {
    ebgen::pdf_params p = ebgen::sample_pdf_params();
    p.image_filter = "[/FlateDecode /DCTDecode]";
    std::string doc = ebgen::build_pdf(p);
    memory_source ours(doc.data(), doc.size()), theirs(doc.data(), doc.size());
    pdf_facts lazy, qpdf;
    EXPECT_FALSE(read_pdf_facts_lazy(ours, true, lazy));
    pdf_outcome out = read_pdf_facts_qpdf(theirs, true, qpdf);
    ASSERT_EQ(out.status, pdf_status::ok) << out.why;
    ASSERT_TRUE(qpdf.cover);
    EXPECT_EQ(qpdf.cover->media_type, "image/jpeg");
    EXPECT_TRUE(qpdf.cover->bytes.empty());
}

struct number_case {
    const char *bytes;
    bool complete;         // the bytes run to the document's end
    pdf_syntax::kind kind; // kind::none: the lexer asks for more bytes
};

class NumberAtAWindowsEnd : public testing::TestWithParam<number_case> {};

// Whether a number starts a reference shows only in what follows it: at the
// end of a window that is not the document's end, the lexer asks for more
// rather than take it for a number.
TEST_P(NumberAtAWindowsEnd, TakenOnlyWhenWhatFollowsIsThere) {
    pdf_syntax::lexer lx(GetParam().bytes, 0, GetParam().complete);
    if (GetParam().kind == pdf_syntax::kind::none) {
        EXPECT_THROW(lx.next(), pdf_syntax::short_input);
        return;
    }
    pdf_syntax::value v = lx.next();
    EXPECT_EQ(v.k, GetParam().kind);
    EXPECT_EQ(v.number, 12);
}

INSTANTIATE_TEST_SUITE_P(Windows, NumberAtAWindowsEnd,
                         testing::Values(number_case{"12", false, pdf_syntax::kind::none},
                                         number_case{"12 ", false, pdf_syntax::kind::none},
                                         number_case{"12 0", false, pdf_syntax::kind::none},
                                         number_case{"12 0 ", false, pdf_syntax::kind::none},
                                         number_case{"12 0 R", false, pdf_syntax::kind::none},
                                         number_case{"12 0 R ", false, pdf_syntax::kind::ref},
                                         number_case{"12 /Next", false, pdf_syntax::kind::integer},
                                         number_case{"12 0 obj", false, pdf_syntax::kind::integer},
                                         number_case{"12 ", true, pdf_syntax::kind::integer},
                                         number_case{"12 0 ", true, pdf_syntax::kind::integer},
                                         number_case{"12 0 R", true, pdf_syntax::kind::ref}));

struct qpdf_message {
    const char *what;
    const char *shown;
};

class QpdfMessages : public testing::TestWithParam<qpdf_message> {};

// qpdf's messages name its input, a file the user never had: the name goes,
// where in the text an offset or object is kept.
TEST_P(QpdfMessages, NameNoFile) {
    EXPECT_EQ(without_input_name(GetParam().what), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, QpdfMessages,
    testing::Values(
        qpdf_message{"book.pdf: unable to find trailer dictionary while recovering damaged file",
                     "unable to find trailer dictionary while recovering damaged file"},
        qpdf_message{"book.pdf (offset 120): expected endobj", "offset 120: expected endobj"},
        qpdf_message{"book.pdf (object 5 0, offset 88): expected dictionary key",
                     "object 5 0, offset 88: expected dictionary key"},
        qpdf_message{"stream inflate: inflate: data: incorrect header check",
                     "stream inflate: inflate: data: incorrect header check"},
        qpdf_message{"book.pdf.bak: kept", "book.pdf.bak: kept"},
        qpdf_message{"book.pdf (unclosed", "book.pdf (unclosed"}));

// The message of a document qpdf cannot open names no file.
TEST(PdfPaths, DamagedMessageNamesNoFile) {
    std::string doc = "%PDF-1.7\n";
    memory_source src(doc.data(), doc.size());
    pdf_facts facts;
    pdf_outcome out = read_pdf_facts_qpdf(src, true, facts);
    EXPECT_EQ(out.status, pdf_status::damaged);
    EXPECT_EQ(out.why, "unable to find trailer dictionary while recovering damaged file");
}
