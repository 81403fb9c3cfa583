// SPDX-License-Identifier: MIT
// PDF documents written with qpdf's API, read by ebook_metadata: the Info
// dictionary and XMP (XMP winning), the page count, protection, the cover of
// page 1, and broken documents: damaged cross-reference data that qpdf
// rebuilds, and an object stream bomb stopped by the reader's limit.
#include "gen_common.h"
#include "pdf_gen.h"
#include "record_probe.h"

#include <functional>

using namespace testutil;

namespace {

// Each table row holds a lambda that builds its PDF in memory, so the work is done inside the
// running test. PdfReads sends the bytes through record_of, then writes them to a temporary file
// for ebook_cover, and compares record, message and cover bytes. PdfRefused expects no record and
// checks how the message begins. Most variants start from ebgen::sample_pdf_params, changed
// through pdf_with or info_only, so a row shows just its difference from the sample. Two separate
// tests cover date forms and the refusal by the book object's calls.
const std::string k_jp2("\x00\x00\x00\x0cjP  \r\n\x87\n-jp2-", 17);

// Without the packet no XMP value can outrank the Info dictionary, so a test sees what the
// dictionary alone yields. The result is a fresh copy that callers go on to edit, as UnicodeInfo
// and PdfDates do.
ebgen::pdf_params info_only() {
    ebgen::pdf_params p = ebgen::sample_pdf_params();
    p.xmp.clear();
    return p;
}

// Applies the change to a new sample on each call, so one row's edits cannot reach another. The
// fixed signature of std::function is what lets callers write the lambda's parameter as auto &.
std::string pdf_with(std::function<void(ebgen::pdf_params &)> change) {
    ebgen::pdf_params p = ebgen::sample_pdf_params();
    change(p);
    return ebgen::build_pdf(p);
}

// Members are filled by position, so a row that gives a cover must first write out its message,
// even an empty one. Leaving out the trailing members still checks something: the message must
// then be empty and ebook_cover must return null.
struct pdf_case {
    const char *name;
    std::function<std::string()> build;
    std::vector<expectation> expect;
    std::string message = "";
    std::string cover = ""; // what ebook_cover gives; "" when it must give none
    std::string file = "doc.pdf";
};

class PdfReads : public testing::TestWithParam<pdf_case> {};

// Builds the document once, so the record and the cover are judged on the same bytes.
TEST_P(PdfReads, RecordAndCover) {
    const pdf_case &c = GetParam();
    std::string bytes = c.build();
    std::string message;
    std::optional<std::string> text = record_of(c.file, bytes, message);
    // Has to stop the test here, because the next line dereferences the optional.
    ASSERT_TRUE(text) << message;
    expect_record(*text, c.expect);
    // Compared even though a record came back: a password-protected PDF gives both a record and a
    // message.
    EXPECT_EQ(message, c.message);
    temp_dir d;
    size_t len = 0;
    // The path is a temporary string; it lives until the end of this full expression, long enough
    // for the call to use its c_str().
    unsigned char *cover = ebook_cover(d.write(c.file, bytes).c_str(), &len, nullptr, 0);
    if (c.cover.empty()) {
        EXPECT_FALSE(cover);
    } else {
        ASSERT_TRUE(cover) << last_error();
        // The length is passed explicitly because image bytes may contain zeros; k_jp2 begins with
        // one, and a plain C string would end there.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(cover), len), c.cover);
    }
    // Reached on both branches, so also with a null pointer when no cover was expected and none
    // came. The assertion above returns early just when the pointer is null, so no buffer is
    // skipped.
    ebook_free_string(reinterpret_cast<char *>(cover));
}

// Pairs a path into the record with the JSON text expected there, so strings keep their quotes and
// null or false stand bare. Several rows check the source as well, which catches a right value
// taken from the wrong place.
const std::vector<expectation> k_xmp_wins = {
    {"/format", R"("pdf")"},
    {"/drm", "false"},
    {"/title", R"("XMP Title")"},
    {"/authors", R"(["Cy Day","Di Ink"])"},
    {"/contributors/0/source", R"("xmp:dc:creator")"},
    {"/description/text", R"("What it is about")"},
    {"/subjects",
     R"([{"text":"Oceans","authority":null,"term":null,"source":"xmp:dc:subject"},{"text":"Travel","authority":null,"term":null,"source":"xmp:dc:subject"}])"},
    {"/keywords", R"("sea, ships")"},
    {"/languages/0/bcp47", R"("en-GB")"},
    {"/publisher", R"("Wave Press")"},
    {"/isbn", R"("9780306406157")"},
    {"/series/0/name", R"("Tides")"},
    {"/series/0/index", R"("3")"},
    {"/modified",
     R"({"raw":"2023-04-05T06:07:08Z","iso":"2023-04-05T06:07:08Z","precision":"second","event":"modification","source":"xmp:ModifyDate"})"},
    {"/dates/0/source", R"("xmp:CreateDate")"},
    {"/pdf",
     R"({"version":"1.3","pages":3,"creator":"Writer 7","producer":"XMP Producer","encrypted":false,"xmp":true})"},
    {"/cover/declared", R"(true)"},
    {"/cover/source", R"("pdf-page-1-image")"},
    {"/cover/ref", R"("/Im0")"},
    {"/cover/media_type", R"("image/jpeg")"},
};

// The same sample without its packet: the title is now Info Title where k_xmp_wins has XMP Title.
// The creation date shows the conversion, D:20210315123000+01'00' becoming
// 2021-03-15T12:30:00+01:00 while raw keeps the original text. Indexes count from zero, so
// /subjects/1 is the second subject.
const std::vector<expectation> k_info_only = {
    {"/title", R"("Info Title")"},
    {"/authors", R"(["Ann Lee","Bo Ray"])"},
    {"/contributors/0/source", R"("info:Author")"},
    {"/subjects/1/text", R"("ships")"},
    {"/dates/0",
     R"({"raw":"D:20210315123000+01'00'","iso":"2021-03-15T12:30:00+01:00","precision":"second","event":"creation","source":"info:CreationDate"})"},
    {"/modified/iso", R"("2022-01-02")"},
    {"/pdf/producer", R"("qpdf")"},
    {"/pdf/xmp", "false"},
};

// The cover expected in most rows is ebgen::tiny_jpeg(7), which therefore has to match the image
// the sample parameters embed. A change to that image in the generator must be made here too.
INSTANTIATE_TEST_SUITE_P(
    Documents, PdfReads,
    testing::Values(
        pdf_case{"XmpWins", [] { return ebgen::sample_pdf(); }, k_xmp_wins, "",
                 ebgen::tiny_jpeg(7)},
        pdf_case{"InfoOnly", [] { return ebgen::build_pdf(info_only()); }, k_info_only, "",
                 ebgen::tiny_jpeg(7)},
        pdf_case{"ObjectStreams",
                 [] { return pdf_with([](auto &p) { p.object_streams = true; }); },
                 {{"/title", R"("XMP Title")"}, {"/pdf/version", R"("1.5")"}, {"/pdf/pages", "3"}},
                 "",
                 ebgen::tiny_jpeg(7)},
        pdf_case{"OwnerPasswordOnly",
                 [] { return pdf_with([](auto &p) { p.owner_password = "owner"; }); },
                 {{"/drm", "false"}, {"/title", R"("XMP Title")"}, {"/pdf/encrypted", "true"}},
                 "",
                 ebgen::tiny_jpeg(7)},
        pdf_case{"UserPassword",
                 [] {
                     // Protection does not fail the call: a record still comes back, with drm true
                     // and a null title. OwnerPasswordOnly is the contrast, encrypted as well but
                     // readable, so drm stays false there.
                     return pdf_with([](auto &p) {
                         p.user_password = "user";
                         p.owner_password = "owner";
                     });
                 },
                 {{"/drm", "true"},
                  {"/format", R"("pdf")"},
                  {"/title", "null"},
                  {"/pdf/encrypted", "true"}},
                 "password-protected PDF; will not decrypt"},
        pdf_case{"OtherSecurityHandler",
                 [] {
                     // An owner password alone would leave the document readable, as
                     // OwnerPasswordOnly shows. It is the handler name /FOPN_foo that turns the
                     // outcome into drm true and the refusal message.
                     return ebgen::with_security_handler(
                         pdf_with([](auto &p) { p.owner_password = "o"; }), "/FOPN_foo");
                 },
                 {{"/drm", "true"}},
                 "password-protected PDF; will not decrypt"},
        pdf_case{"XrefRebuilt",
                 [] { return ebgen::with_broken_startxref(ebgen::sample_pdf()); },
                 {{"/title", R"("XMP Title")"}, {"/repairs", R"(["pdf-xref-rebuilt"])"}},
                 "",
                 ebgen::tiny_jpeg(7)},
        pdf_case{"SmallImage",
                 [] { return pdf_with([](auto &p) { p.image_scale = 0.5; }); },
                 {{"/cover/declared", R"(false)"},
                  {"/cover/source", R"(null)"},
                  {"/cover/ref", R"(null)"},
                  {"/cover/media_type", R"(null)"}}},
        pdf_case{"TwoImages",
                 [] { return pdf_with([](auto &p) { p.images_drawn = 2; }); },
                 {{"/cover/declared", "false"}}},
        pdf_case{"FlateImageIsNoCover",
                 [] {
                     // Flate on its own wraps raw samples, not an image file that could be handed
                     // out, so no cover is declared and ebook_cover must return null.
                     return pdf_with([](auto &p) {
                         p.image_filter = "/FlateDecode";
                         p.image = std::string(192, 'x');
                     });
                 },
                 {{"/cover/declared", "false"}}},
        pdf_case{"JpegUnderFlate",
                 [] {
                     return pdf_with([](auto &p) {
                         // PDF filters are listed in the order a reader undoes them. Flate comes
                         // first, so the stored bytes must be the JPEG deflated, and removing that
                         // one layer has to give back the JPEG unchanged.
                         p.image_filter = "[/FlateDecode /DCTDecode]";
                         p.image = ebgen::flate(p.image);
                     });
                 },
                 {{"/cover/media_type", R"("image/jpeg")"}},
                 "",
                 ebgen::tiny_jpeg(7)},
        // A Flate layer that does not inflate: no cover bytes at all.
        pdf_case{
            "JpegUnderBrokenFlate",
            [] { return pdf_with([](auto &p) { p.image_filter = "[/FlateDecode /DCTDecode]"; }); },
            {{"/cover/media_type", R"("image/jpeg")"}}},
        pdf_case{"Jpeg2000UnderFlate",
                 [] {
                     return pdf_with([](auto &p) {
                         // /Fl is PDF's short name for /FlateDecode. The row requires it to be
                         // treated like the long form even beside a filter spelled out in full.
                         p.image_filter = "[/Fl /JPXDecode]";
                         p.image = ebgen::flate(k_jp2);
                     });
                 },
                 {{"/cover/media_type", R"("image/jp2")"}},
                 "",
                 k_jp2},
        pdf_case{"Jpeg2000",
                 [] {
                     return pdf_with([](auto &p) {
                         p.image_filter = "/JPXDecode";
                         // The constant is built with an explicit length of 17 because its first
                         // byte is zero; made from the bare literal, it would be an empty string.
                         p.image = k_jp2;
                     });
                 },
                 {{"/cover/media_type", R"("image/jp2")"}},
                 "",
                 k_jp2},
        pdf_case{"NoImage",
                 [] { return pdf_with([](auto &p) { p.image.clear(); }); },
                 {{"/cover/declared", "false"}, {"/pdf/pages", "3"}}},
        pdf_case{"BrokenXmp",
                 [] {
                     // The packet stops in the middle of the title, and the text read so far,
                     // "Cut", still beats the Info title. It names no creator, so the authors come
                     // from the Info dictionary: precedence is settled field by field, not for the
                     // packet as a whole.
                     return pdf_with([](auto &p) {
                         p.xmp =
                             "<x:xmpmeta><rdf:RDF><rdf:Description><dc:title><rdf:Alt><rdf:li>Cut";
                     });
                 },
                 {{"/title", R"("Cut")"}, {"/authors", R"(["Ann Lee","Bo Ray"])"}},
                 "",
                 ebgen::tiny_jpeg(7)},
        // As Ghostscript 8 wrote it: the Info dictionary's Latin-1 bytes
        // copied into the packet.
        pdf_case{"Latin1Xmp",
                 [] {
                     return pdf_with([](auto &p) {
                         // The lone byte E9 followed by h is not valid UTF-8, and the record must
                         // hold the character as C3 A9. The escape ends before the h because h is
                         // no hex digit.
                         p.xmp = "<x:xmpmeta><rdf:RDF><rdf:Description><dc:creator><rdf:Seq>"
                                 "<rdf:li>Laurent M\xE9hats</rdf:li></rdf:Seq></dc:creator>"
                                 "</rdf:Description></rdf:RDF></x:xmpmeta>";
                     });
                 },
                 {{"/authors", "[\"Laurent M\xC3\xA9hats\"]"}, {"/pdf/xmp", "true"}},
                 "",
                 ebgen::tiny_jpeg(7)},
        pdf_case{"NotXmpAtAll",
                 [] { return pdf_with([](auto &p) { p.xmp = "\x01\x02 binary"; }); },
                 {{"/title", R"("Info Title")"}, {"/pdf/xmp", "false"}},
                 "",
                 ebgen::tiny_jpeg(7)},
        pdf_case{"UnicodeInfo",
                 [] {
                     ebgen::pdf_params p = info_only();
                     // The literal is split after \x9F because the next letter, e, is a hex digit
                     // and would be read as part of the escape. The last character, U+1F4D6, lies
                     // beyond the basic plane and takes four bytes in UTF-8.
                     p.info = {{"/Title", "Stra\xC3\x9F"
                                          "e \xE2\x80\x94 \xF0\x9F\x93\x96"}};
                     return ebgen::build_pdf(p);
                 },
                 {{"/title", "\"Stra\xC3\x9F"
                             "e \xE2\x80\x94 \xF0\x9F\x93\x96\""}},
                 "",
                 ebgen::tiny_jpeg(7)},
        pdf_case{"Sniffed",
                 [] { return ebgen::sample_pdf(); },
                 {{"/format", R"("pdf")"}},
                 "",
                 ebgen::tiny_jpeg(7),
                 "doc.bin"}),
    [](const testing::TestParamInfo<pdf_case> &i) { return std::string(i.param.name); });

// Documents our own reader takes (the tables above run through it too):
// many pages under either form of cross-reference data, an incremental
// update, and the less common syntax of a hand-written file.
INSTANTIATE_TEST_SUITE_P(
    OwnReader, PdfReads,
    testing::Values(
        pdf_case{"ManyPages",
                 [] { return ebgen::sample_pdf(2000); },
                 {{"/title", R"("XMP Title")"}, {"/pdf/pages", "2000"}},
                 "",
                 ebgen::tiny_jpeg(7)},
        pdf_case{
            "ManyPagesInObjectStreams",
            [] {
                // Spelled out because pdf_with starts from the default page count and this case
                // needs 2000. Object streams arrived with PDF 1.5, hence the version expected
                // below.
                ebgen::pdf_params p = ebgen::sample_pdf_params(2000);
                p.object_streams = true;
                return ebgen::build_pdf(p);
            },
            {{"/title", R"("XMP Title")"}, {"/pdf/pages", "2000"}, {"/pdf/version", R"("1.5")"}},
            "",
            ebgen::tiny_jpeg(7)},
        pdf_case{"IncrementalUpdate",
                 [] {
                     // The update's Info dictionary replaces the earlier one outright, so the
                     // authors become empty, not inherited, while the three pages remain. Starting
                     // from info_only keeps an XMP title from hiding the updated one.
                     return ebgen::with_incremental_update(ebgen::build_pdf(info_only()),
                                                           "Updated Title");
                 },
                 {{"/title", R"("Updated Title")"}, {"/authors", "[]"}, {"/pdf/pages", "3"}},
                 "",
                 ebgen::tiny_jpeg(7)},
        pdf_case{"PlainTextSubject",
                 [] {
                     ebgen::pdf_params p = info_only();
                     // Binds by reference so that the assignment changes p.info itself. The new
                     // subject resembles markup, yet is expected back as plain text with its angle
                     // brackets and &amp; untouched.
                     for (auto &[key, value] : p.info)
                         if (key == "/Subject")
                             value = "up to <date only known in .sty file> &amp; after";
                     return ebgen::build_pdf(p);
                 },
                 {{"/description/text", R"("up to <date only known in .sty file> &amp; after")"},
                  {"/description/format", R"("text")"}},
                 "",
                 ebgen::tiny_jpeg(7)},
        pdf_case{
            "HandWritten",
            [] { return ebgen::hand_written_pdf(); },
            {{"/title", R"("Esc(a)pe\\ AB tab (nested) end")"},
             {"/authors", R"(["Hello World"])"},
             {"/description/text", "\"caf\xC3\xA9 cr\xC3\xA8me\""},
             {"/languages/0/bcp47", R"("fr")"},
             {"/pdf",
              R"({"version":"1.7","pages":1,"creator":"line continued","producer":"Okp","encrypted":false,"xmp":true})"},
             {"/cover/ref", R"("/Im0")"}},
            "",
            ebgen::tiny_jpeg(3)},
        pdf_case{
            "HandWrittenCrLf",
            [] { return ebgen::hand_written_pdf("\r\n"); },
            {{"/title", R"("Esc(a)pe\\ AB tab (nested) end")"}, {"/modified/iso", R"("2021")"}},
            "",
            ebgen::tiny_jpeg(3)}),
    [](const testing::TestParamInfo<pdf_case> &i) { return std::string(i.param.name); });

// Holds just the beginning of the message, so a row may leave out details that follow it.
struct broken_pdf {
    const char *name;
    std::function<std::string()> build;
    std::string message_start;
};

class PdfRefused : public testing::TestWithParam<broken_pdf> {};

TEST_P(PdfRefused, ClearMessage) {
    std::string message;
    EXPECT_FALSE(record_of("doc.pdf", GetParam().build(), message));
    // substr shortens the message to the expected length, so "damaged PDF" compares 11 characters
    // and ignores the rest. A message shorter than that is not cut and simply fails to match,
    // without an exception.
    EXPECT_EQ(message.substr(0, GetParam().message_start.size()), GetParam().message_start)
        << message;
}

// ObjectStreamBomb sets its padding to 100u << 20, that is 104,857,600, which has to carry the
// object stream past the reader's limit. If that limit is raised, the padding may need to grow
// with it, or the document would be read and the row fail.
INSTANTIATE_TEST_SUITE_P(
    Documents, PdfRefused,
    testing::Values(
        broken_pdf{"Garbage", [] { return std::string(500, 'x'); }, "damaged PDF"},
        broken_pdf{"HeaderOnly", [] { return std::string("%PDF-1.7\n"); },
                   "damaged PDF (unable to find trailer dictionary while recovering damaged "
                   "file)"},
        broken_pdf{"ObjectStreamBomb",
                   [] { return pdf_with([](auto &p) { p.info_padding = 100u << 20; }); },
                   "PDF refused: PDF object stream inflates beyond the limit"},
        broken_pdf{"NestedObjectStreams", [] { return ebgen::nested_object_streams_pdf(6); },
                   "PDF refused: PDF object stream inside an object stream"}),
    [](const testing::TestParamInfo<broken_pdf> &i) { return std::string(i.param.name); });

// The result is only as precise as the input: D:202103 gives 2021-03, with no day made up. An hour
// without minutes is dropped, so D:2021031512 gives 2021-03-15, whereas 1230Z keeps the time as
// T12:30Z. Text that is no date gives a null iso.
TEST(PdfDates, IsoForms) {
    temp_dir d;
    for (auto [raw, iso] : std::vector<std::pair<std::string, std::string>>{
             {"D:2021", "\"2021\""},
             {"D:202103", "\"2021-03\""},
             {"D:20210315", "\"2021-03-15\""},
             {"D:2021031512", "\"2021-03-15\""},
             {"D:202103151230Z", "\"2021-03-15T12:30Z\""},
             {"D:20210315123045-05'30'", "\"2021-03-15T12:30:45-05:30\""},
             {"garbage", "null"}}) {
        ebgen::pdf_params p = info_only();
        // Replaces the whole dictionary, leaving the creation date as its one entry. With the
        // packet cleared too, no xmp:CreateDate can take the place of /dates/0.
        p.info = {{"/CreationDate", raw}};
        std::string message;
        std::optional<std::string> text = record_of("d.pdf", ebgen::build_pdf(p), message);
        // A failure here leaves the whole test, so the date forms after it are not tried.
        ASSERT_TRUE(text) << message;
        expect_record(*text, {{"/dates/0/iso", iso}});
    }
}

// The book object's operations leave PDFs alone, as they always did.
TEST(PdfReach, BookObjectOperationsLeavePdfAlone) {
    temp_dir d;
    std::string pdf = d.write("doc.pdf", ebgen::sample_pdf());
    EXPECT_FALSE(info(pdf));
    // The message ends with the path given to info(), so the expected text is put together at run
    // time from the same variable.
    EXPECT_EQ(last_error(), "unsupported ebook format: " + pdf);
}

} // namespace
