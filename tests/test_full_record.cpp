// SPDX-License-Identifier: MIT
// ebook_metadata on books built by the generators: one table per format of
// the record's edge cases, each book read by position and as a whole buffer
// (EPUB and MOBI) with the same record.
#include "eb_json.h"
#include "epub_gen.h"
#include "fb2_gen.h"
#include "mobi_gen.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <rapidjson/pointer.h>
#include <string>
#include <vector>

using namespace quelvant;

namespace {

// The message stays in the slot after this returns, so a caller must read it before the next
// library call replaces it.
std::optional<std::string> metadata(const std::string &path) {
    return testutil::take(ebook_metadata(path.c_str()));
}

// The value at a JSON pointer, written back as compact JSON ("<missing>"
// when the pointer finds nothing).
std::string value_at(const json_doc &doc, const char *pointer) {
    // A null result means that the path does not exist, which is kept apart from a JSON null: the
    // first gives "<missing>", the second "null".
    const json_value *v = rapidjson::GenericPointer<json_value>(pointer).Get(doc);
    if (!v)
        return "<missing>";
    json_sink sink;
    json_writer w(sink);
    v->Accept(w);
    // The returned std::string copies the text before the released buffer goes away at the end of
    // the statement.
    return sink.release().get();
}

// One place in the record and its exact text. Whole objects are compared as strings, so the order
// of their keys counts as well as their values.
struct expectation {
    const char *pointer;
    std::string json;
};

// A generated book with the parts of its record that matter to the case. Fields not listed are not
// compared, so a case may name just what it changes.
struct record_case {
    const char *name;
    std::function<std::string()> build;
    std::vector<expectation> expect;
    std::string message = ""; // the slot after the call
};

// Reads the book as ext (by position for EPUB and MOBI) and, for those, as
// an unknown extension (whole buffer); both records must be the same. The
// record is returned parsed.
std::string read_both_ways(const std::string &bytes, const std::string &ext, std::string &message) {
    testutil::temp_dir d;
    std::optional<std::string> positioned = metadata(d.write("book." + ext, bytes));
    // Copied now because the second read below overwrites the slot; both reads must leave the same
    // text.
    message = testutil::last_error();
    // An EXPECT, not an ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns a string. A failed read goes on to return "", which check_case then
    // rejects.
    EXPECT_TRUE(positioned) << message;
    if (ext != "fb2") {
        std::optional<std::string> whole = metadata(d.write("book.bin", bytes));
        // Comparing the optionals covers the outcome and the text at once: one way failing while
        // the other succeeds is a difference too.
        EXPECT_EQ(positioned, whole);
        EXPECT_EQ(testutil::last_error(), message);
    }
    return positioned.value_or("");
}

void check_case(const record_case &c, const std::string &ext) {
    std::string message;
    std::string text = read_both_ways(c.build(), ext, message);
    json_doc doc;
    // Stops the case here if the text is not JSON, which includes the "" of a failed read. The
    // lookups below need a parsed document.
    ASSERT_TRUE(parse_json(doc, text.c_str(), false)) << text;
    for (const expectation &e : c.expect)
        EXPECT_EQ(value_at(doc, e.pointer), e.json) << e.pointer << " in " << text;
    EXPECT_EQ(message, c.message);
}

// GoogleTest takes letters, digits and underscores in these names and needs them unique within a
// suite, so case names must keep to that.
std::string name_of(const testing::TestParamInfo<record_case> &info) {
    return info.param.name;
}

// ---- EPUB ----

constexpr const char *k_e3_metadata = R"(
<dc:identifier id="pub-id">urn:uuid:0B7F1C3E-6A4D-4F8E-9D2A-1B2C3D4E5F60</dc:identifier>
<dc:identifier>urn:isbn:978-0-306-40615-7</dc:identifier>
<dc:identifier id="i10">0-306-40615-2</dc:identifier>
<meta refines="#i10" property="identifier-type" scheme="onix:codelist5">02</meta>
<dc:identifier>doi:10.1000/182</dc:identifier>
<dc:identifier opf:scheme="AMAZON">B00TESTASN</dc:identifier>
<dc:identifier>isbn:9780306406158</dc:identifier>
<dc:title id="t1">The Red and the Black</dc:title>
<meta refines="#t1" property="title-type">main</meta>
<meta refines="#t1" property="file-as">Red and the Black, The</meta>
<dc:title id="t2">A Chronicle of 1830</dc:title>
<meta refines="#t2" property="title-type">subtitle</meta>
<dc:creator id="c1" opf:file-as="Attribute, Loses">Stendhal</dc:creator>
<meta refines="#c1" property="role" scheme="marc:relators">aut</meta>
<meta refines="#c1" property="file-as">Beyle, Marie-Henri</meta>
<meta refines="#c1" property="display-seq">2</meta>
<dc:creator id="c2">Ann Lee</dc:creator>
<meta refines="#c2" property="role" scheme="marc:relators">aut</meta>
<meta refines="#c2" property="display-seq">1</meta>
<dc:creator id="c3">Ed Itor</dc:creator>
<meta refines="#c3" property="role" scheme="marc:relators">edt</meta>
<dc:contributor id="c4">Tra Ductor</dc:contributor>
<meta refines="#c4" property="role" scheme="marc:relators">trl</meta>
<dc:creator opf:role="ill">Ill Ustrator</dc:creator>
<dc:language>pt-BR</dc:language>
<dc:language>en</dc:language>
<dc:date>2001</dc:date>
<meta property="dcterms:modified">2020-02-03T04:05:06Z</meta>
<dc:publisher>Pub House</dc:publisher>
<dc:rights>CC BY 4.0</dc:rights>
<dc:subject>Fiction, Fantasy</dc:subject>
<dc:subject id="s2">Classics</dc:subject>
<meta refines="#s2" property="authority">BISAC</meta>
<meta refines="#s2" property="term">FIC004000</meta>
<dc:subject>Classics</dc:subject>
<dc:description>&lt;p&gt;A &lt;b&gt;bold&lt;/b&gt; tale &amp;amp; more.&lt;/p&gt;</dc:description>
<meta property="belongs-to-collection" id="set1">Grand Set</meta>
<meta refines="#set1" property="collection-type">set</meta>
<meta refines="#set1" property="group-position">7</meta>
<meta property="belongs-to-collection" id="ser1">Red Saga</meta>
<meta refines="#ser1" property="collection-type">series</meta>
<meta refines="#ser1" property="group-position">2.5</meta>
<meta name="calibre:series" content="Calibre Saga"/>
<meta name="calibre:series_index" content="4"/>
<meta name="calibre:rating" content="8"/>
<meta property="rendition:layout">pre-paginated</meta>
)";

// Awkward EPUB 2 input. The title has runs of spaces and a line break that must collapse, "fre"
// and "ger" are the older three-letter codes, "zh_TW" uses an underscore, and the year 0101 stands
// for a date that must get no ISO form. The last ISBN has no scheme and must be known by its
// digits. Two calibre series share one index, and both are expected to report 1.50.
constexpr const char *k_e2_metadata = R"(
<dc:identifier id="bookid" opf:scheme="UUID">urn:uuid:0b7f1c3e-6a4d-4f8e-9d2a-1b2c3d4e5f60</dc:identifier>
<dc:identifier opf:scheme="ISBN">urn:isbn:0-306-40615-2</dc:identifier>
<dc:identifier opf:scheme="AMAZON">B00TESTASN</dc:identifier>
<dc:identifier opf:scheme="GOOGLE">gbook12</dc:identifier>
<dc:identifier>0306406152</dc:identifier>
<dc:title>  The   Long
 Title  </dc:title>
<dc:creator opf:role="aut" opf:file-as="Lee, Ann">Ann Lee</dc:creator>
<dc:creator opf:role="edt">Ed Itor</dc:creator>
<dc:contributor opf:role="trl">Tra Ductor</dc:contributor>
<dc:creator>Bob Jones and Carol King</dc:creator>
<dc:date opf:event="publication">2003-05</dc:date>
<dc:date opf:event="modification">1999-01-01</dc:date>
<dc:date opf:event="creation">0101-01-01T00:00:00+00:00</dc:date>
<dc:language>EN-us</dc:language>
<dc:language>fre</dc:language>
<dc:language>ger</dc:language>
<dc:language>zh_TW</dc:language>
<meta name="calibre:series" content="Tides &amp; Co"/>
<meta name="calibre:series_index" content="1.50"/>
<meta name="calibre:series" content="Solo Saga"/>
<meta property="belongs-to-collection">Pandoc Line</meta>
<meta name="calibre:title_sort" content="Long Title, The"/>
)";

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again. from must not be empty, or the loop would not end. If nothing matches, the text
// comes back unchanged, so a case that edits the metadata depends on its pattern matching the
// constant exactly.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The spine attribute is what the record shows as /page_progression. The cover is a JPEG signature
// and then plain text: enough for the type, not for a size, so width and height are null. The
// space after \xE0 is needed, because the 'c' of "cover" is a hex digit and would be taken into
// the escape.
ebgen::epub_params e3_params() {
    ebgen::epub_params p;
    p.version = 3;
    p.metadata = k_e3_metadata;
    p.spine_attributes = " page-progression-direction=\"rtl\"";
    p.cover = "\xFF\xD8\xFF\xE0 cover";
    return p;
}

// Here the cover is named in the EPUB 2 way, by a meta element that gives the id of a manifest
// item. The record therefore says "meta-cover", while the version 3 book says "cover-image".
ebgen::epub_params e2_params() {
    ebgen::epub_params p;
    p.version = 2;
    p.metadata = k_e2_metadata;
    p.cover = "\xFF\xD8\xFF\xE0 cover";
    p.extra_metadata = "<meta name=\"cover\" content=\"cover-image\"/>\n";
    return p;
}

// Entries keep the order of the document. raw is the text as written and value the cleaned form:
// the UUID in lower case, the ISBN without prefix and hyphens. For 978030640615 the digits
// weighted 1 and 3 in turn add up to 93, so the check digit is 7: the ISBN that ends in 8 stays in
// the list with valid false. valid is null for the UUID and the DOI.
const char *k_e3_identifiers =
    R"([{"scheme":"uuid","scheme_raw":null,"value":"0b7f1c3e-6a4d-4f8e-9d2a-1b2c3d4e5f60","raw":"urn:uuid:0B7F1C3E-6A4D-4F8E-9D2A-1B2C3D4E5F60","valid":null,"unique":true,"source":"dc:identifier"},)"
    R"({"scheme":"isbn","scheme_raw":null,"value":"9780306406157","raw":"urn:isbn:978-0-306-40615-7","valid":true,"unique":false,"source":"dc:identifier"},)"
    R"({"scheme":"isbn","scheme_raw":"02","value":"0306406152","raw":"0-306-40615-2","valid":true,"unique":false,"source":"dc:identifier"},)"
    R"({"scheme":"doi","scheme_raw":null,"value":"10.1000/182","raw":"doi:10.1000/182","valid":null,"unique":false,"source":"dc:identifier"},)"
    R"({"scheme":"asin","scheme_raw":"AMAZON","value":"B00TESTASN","raw":"B00TESTASN","valid":true,"unique":false,"source":"dc:identifier"},)"
    R"({"scheme":"isbn","scheme_raw":null,"value":"9780306406158","raw":"isbn:9780306406158","valid":false,"unique":false,"source":"dc:identifier"}])";

class EpubRecord : public testing::TestWithParam<record_case> {};

// As an .epub the book is read by position and then, as .bin, from a whole buffer, so a case that
// passes holds for both ways.
TEST_P(EpubRecord, Reads) {
    check_case(GetParam(), "epub");
}

// In Epub3Edge the authors follow display-seq, so Ann Lee (1) comes before Stendhal (2), while
// contributors keep document order. A refining file-as beats the attribute. The set comes first in
// the source but last in /series. The second "Classics" is dropped, and its authority and term
// come from the refined one. The description is escaped twice: one decoding gives the HTML in raw,
// and removing tags and decoding again gives "A bold tale & more."
INSTANTIATE_TEST_SUITE_P(
    Cases, EpubRecord,
    testing::Values(
        record_case{
            "Epub3Edge",
            [] { return ebgen::build_epub(e3_params()); },
            {{"/schema", "1"},
             {"/format", R"("epub")"},
             {"/title", R"("The Red and the Black")"},
             {"/subtitle", R"("A Chronicle of 1830")"},
             {"/title_sort", R"("Red and the Black, The")"},
             {"/authors", R"(["Ann Lee","Stendhal"])"},
             {"/contributors/0",
              R"({"name":"Stendhal","file_as":"Beyle, Marie-Henri","roles":["aut"],"display_seq":2,"source":"dc:creator"})"},
             {"/contributors/3",
              R"({"name":"Tra Ductor","file_as":null,"roles":["trl"],"display_seq":null,"source":"dc:contributor"})"},
             {"/contributors/4/roles", R"(["ill"])"},
             {"/series",
              R"([{"name":"Red Saga","index":"2.5","number":2.5,"type":"series","parent":null,"source":"belongs-to-collection"},)"
              R"({"name":"Calibre Saga","index":"4","number":4,"type":"series","parent":null,"source":"calibre:series"},)"
              R"({"name":"Grand Set","index":"7","number":7,"type":"set","parent":null,"source":"belongs-to-collection"}])"},
             {"/languages",
              R"([{"tag":"pt-BR","bcp47":"pt-BR","iso639_2":"por","source":"dc:language"},{"tag":"en","bcp47":"en","iso639_2":"eng","source":"dc:language"}])"},
             {"/identifiers", k_e3_identifiers},
             {"/isbn", R"("9780306406157")"},
             {"/asin", R"("B00TESTASN")"},
             {"/publisher", R"("Pub House")"},
             {"/rights", R"("CC BY 4.0")"},
             {"/published",
              R"({"raw":"2001","iso":"2001","precision":"year","event":"publication","source":"dc:date"})"},
             {"/modified/iso", R"("2020-02-03T04:05:06Z")"},
             {"/modified/source", R"("dcterms:modified")"},
             {"/description",
              R"({"raw":"<p>A <b>bold</b> tale &amp; more.</p>","format":"html","text":"A bold tale & more."})"},
             {"/subjects",
              R"([{"text":"Fiction, Fantasy","authority":null,"term":null,"source":"dc:subject"},{"text":"Classics","authority":"BISAC","term":"FIC004000","source":"dc:subject"}])"},
             {"/page_progression", R"("rtl")"},
             {"/layout", R"("pre-paginated")"},
             {"/cover",
              R"({"declared":true,"source":"cover-image","ref":"images/cover.jpg","media_type":"image/jpeg","type":"image/jpeg","width":null,"height":null})"},
             {"/epub",
              R"({"version":"3.0","unique_identifier":"urn:uuid:0B7F1C3E-6A4D-4F8E-9D2A-1B2C3D4E5F60"})"},
             {"/fb2", "null"},
             {"/mobi", "null"},
             {"/repairs", "[]"},
             {"/truncated", "[]"}}},
        record_case{"EditorsOnly",
                    [] {
                        ebgen::epub_params p = e3_params();
                        // With no "aut" role left, the creators who are editors stand in as
                        // authors. Ed Itor has no display-seq and comes after the two who have
                        // one. The translator and the illustrator stay out.
                        p.metadata = replaced(p.metadata, ">aut<", ">edt<");
                        return ebgen::build_epub(p);
                    },
                    {{"/authors", R"(["Ann Lee","Stendhal","Ed Itor"])"}}},
        record_case{"UntypedTitles",
                    [] {
                        ebgen::epub_params p = e3_params();
                        // Renaming the property hides the title types. The first title is then the
                        // title, and the second must not be guessed to be a subtitle. The file-as
                        // refinement still gives the sort form.
                        p.metadata =
                            replaced(p.metadata, "property=\"title-type\"", "property=\"x\"");
                        return ebgen::build_epub(p);
                    },
                    {{"/title", R"("The Red and the Black")"},
                     {"/subtitle", "null"},
                     {"/title_sort", R"("Red and the Black, The")"}}},
        record_case{"GroupPositionOfAnotherCollection",
                    [] {
                        ebgen::epub_params p = e3_params();
                        // Takes away the position of Red Saga alone. Its index must become null,
                        // not the 7 that belongs to Grand Set or the 4 of the calibre series.
                        p.metadata = replaced(
                            p.metadata,
                            "<meta refines=\"#ser1\" property=\"group-position\">2.5</meta>", "");
                        return ebgen::build_epub(p);
                    },
                    {{"/series/0/name", R"("Red Saga")"}, {"/series/0/index", "null"}}},
        record_case{
            "Epub2Edge",
            [] { return ebgen::build_epub(e2_params()); },
            {{"/title", R"("The Long Title")"},
             {"/title_sort", R"("Long Title, The")"},
             {"/authors", R"(["Ann Lee","Bob Jones and Carol King"])"},
             {"/contributors/0/file_as", R"("Lee, Ann")"},
             {"/contributors/2/source", R"("dc:contributor")"},
             {"/published/raw", R"("2003-05")"},
             {"/published/precision", R"("month")"},
             {"/modified",
              R"({"raw":"1999-01-01","iso":"1999-01-01","precision":"day","event":"modification","source":"dc:date"})"},
             {"/dates/2/iso", "null"},
             {"/languages/0",
              R"({"tag":"EN-us","bcp47":"en-US","iso639_2":"eng","source":"dc:language"})"},
             {"/languages/1/bcp47", R"("fr")"},
             {"/languages/1/iso639_2", R"("fra")"},
             {"/languages/2/bcp47", R"("de")"},
             {"/languages/2/iso639_2", R"("deu")"},
             {"/languages/3/bcp47", R"("zh-TW")"},
             {"/identifiers/0/scheme_raw", R"("UUID")"},
             {"/identifiers/1",
              R"({"scheme":"isbn","scheme_raw":"ISBN","value":"0306406152","raw":"urn:isbn:0-306-40615-2","valid":true,"unique":false,"source":"dc:identifier"})"},
             {"/identifiers/3/scheme", R"("google")"},
             {"/identifiers/4/scheme", R"("isbn")"},
             {"/isbn", R"("9780306406157")"},
             {"/series",
              R"([{"name":"Tides & Co","index":"1.50","number":1.5,"type":"series","parent":null,"source":"calibre:series"},)"
              R"({"name":"Solo Saga","index":"1.50","number":1.5,"type":"series","parent":null,"source":"calibre:series"},)"
              R"({"name":"Pandoc Line","index":null,"number":null,"type":null,"parent":null,"source":"belongs-to-collection"}])"},
             {"/cover/source", R"("meta-cover")"},
             {"/epub/version", R"("2.0")"}}},
        record_case{
            "FirstImageCover",
            [] {
                ebgen::epub_params p = e2_params();
                // Both the cover item and the meta element that names it must go, or the search
                // would end before it reaches the first image in the manifest.
                p.cover.clear();
                p.extra_metadata.clear();
                // The bytes "png" are no real image, so the type found from content is null, while
                // media_type still repeats what the manifest says.
                p.extras.push_back({"pic", "images/plate.png", "image/png", "", "png", true});
                return ebgen::build_epub(p);
            },
            {{"/cover",
              R"({"declared":true,"source":"first-image","ref":"images/plate.png","media_type":"image/png","type":null,"width":null,"height":null})"}}},
        record_case{"CoverIdWithAReference",
                    [] {
                        // Neither the tag's words nor its id as written name the
                        // cover: the id does once its reference is decoded.
                        ebgen::epub_params p = e2_params();
                        p.cover.clear();
                        p.extra_metadata = "<meta name=\"cover\" content=\"c&amp;v\"/>\n";
                        // The media type is not an image type either, so the fallback to the first
                        // image cannot find this item. The escaped "c&amp;v" in the meta element
                        // has to match the plain id "c&v".
                        p.extras.push_back(
                            {"c&v", "pics/c.bin", "application/octet-stream", "", "x", true});
                        return ebgen::build_epub(p);
                    },
                    {{"/cover/source", R"("meta-cover")"}, {"/cover/ref", R"("pics/c.bin")"}}},
        record_case{"NestedRoot",
                    [] {
                        ebgen::epub_params p = e2_params();
                        // Puts the whole book one folder down, with a space in the folder's name.
                        // The record is complete, and /repairs tells how the book was reached.
                        p.root_folder = "Book Folder";
                        return ebgen::build_epub(p);
                    },
                    {{"/title", R"("The Long Title")"}, {"/repairs", R"(["nested-root"])"}}},
        record_case{"LocalHeaders",
                    [] {
                        // Cut short inside the central directory: no end record.
                        std::string book = ebgen::build_epub(e2_params());
                        // The end record of a ZIP without a comment takes 22 bytes, so cutting 40
                        // removes it and the last 18 bytes of the central directory. The members
                        // themselves are whole and can be found by their local headers.
                        return book.substr(0, book.size() - 40);
                    },
                    {{"/title", R"("The Long Title")"},
                     {"/cover/declared", "true"},
                     {"/repairs", R"(["local-headers"])"}}},
        record_case{"LocalHeadersLastMemberCut",
                    [] {
                        ebgen::epub_params p = e2_params();
                        // The member must be stored, not deflated: the cut below is found by
                        // searching the archive's raw bytes for the run of x. It is a plate and
                        // not the cover, so losing most of it costs the record nothing.
                        p.extras.push_back({"big", "images/big.png", "image/png", "",
                                            std::string(5000, 'x'), false});
                        std::string book = ebgen::build_epub(p);
                        // Keeps 100 of the 5000 bytes, so the archive ends inside a member and has
                        // no directory. One broken member must not spoil those before it.
                        return book.substr(0, book.find("xxxxxxxxxx") + 100);
                    },
                    {{"/title", R"("The Long Title")"}, {"/repairs", R"(["local-headers"])"}}},
        record_case{
            "AdeptStyleDrm",
            [] {
                ebgen::epub_params p = e2_params();
                // The package document is still readable in such a book, so title and ISBN are
                // expected beside drm. The message in the slot is the only sign of refusal.
                p.encryption = ebgen::epub_encryption::drm;
                return ebgen::build_epub(p);
            },
            {{"/drm", "true"}, {"/title", R"("The Long Title")"}, {"/isbn", R"("9780306406157")"}},
            "DRM protected EPUB (encryption.xml present); will not decrypt"}),
    name_of);

// The repair belongs to ebook_metadata. The same kind of book that it reads in the NestedRoot case
// must still fail for info, so a change to shared ZIP code must not let the repair through.
TEST(EpubRecordFrame, NestedRootStaysAnErrorForTheBookObject) {
    ebgen::epub_params p = e2_params();
    p.root_folder = "Book";
    testutil::temp_dir d;
    std::string path = d.write("nested.epub", ebgen::build_epub(p));
    EXPECT_EQ(testutil::info(path), std::nullopt);
    EXPECT_EQ(testutil::last_error(), "missing META-INF/container.xml");
}

TEST(EpubRecordFrame, CutArchiveStaysAnErrorForTheBookObject) {
    std::string book = ebgen::build_epub(e2_params());
    testutil::temp_dir d;
    // The same 40-byte cut that ebook_metadata repairs in the LocalHeaders case; info has to go on
    // refusing it.
    std::string path = d.write("cut.epub", book.substr(0, book.size() - 40));
    EXPECT_EQ(testutil::info(path), std::nullopt);
    EXPECT_EQ(testutil::last_error(), "bad zip / not a valid EPUB archive");
    // The mimetype member alone is no book: the failure is the book object's.
    EXPECT_EQ(metadata(d.write("first.epub", book.substr(0, 60))), std::nullopt);
    // A local header takes 30 bytes, the name "mimetype" 8 and its content 20. That makes 58, so
    // 60 bytes reach just past the first member. Scanning for local headers finds something, but
    // no book.
    EXPECT_EQ(testutil::last_error(), "bad zip / not a valid EPUB archive");
    // A nested container that names no package document, likewise.
    std::string nested = ebgen::build_zip({ebgen::make_member("X/META-INF/container.xml", "<c/>"),
                                           ebgen::make_member("X/a.txt", "x")});
    EXPECT_EQ(metadata(d.write("nested.epub", nested)), std::nullopt);
    // The nested container exists but is an empty element. Moving the root is worth nothing
    // without a package document, so the message is the one for a book with no container.
    EXPECT_EQ(testutil::last_error(), "missing META-INF/container.xml");
}

// ebook_metadata must word its failures as info does. The samples cover a false ZIP signature, an
// empty file, a sound ZIP that is no EPUB, and an unknown format.
TEST(EpubRecordFrame, FailuresMatchTheBookObject) {
    testutil::temp_dir d;
    for (const auto &[name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"junk.epub", "PK\x03\x04 not a zip"},
             {"empty.epub", ""},
             {"none.epub", ebgen::build_zip({ebgen::make_member("a.txt", "x")})},
             {"unknown.bin", "plain text"}}) {
        std::string path = d.write(name, bytes);
        EXPECT_EQ(testutil::info(path), std::nullopt);
        // Saved at once, because the next call writes its own message into the same slot.
        std::string info_message = testutil::last_error();
        EXPECT_EQ(metadata(path), std::nullopt) << name;
        EXPECT_EQ(testutil::last_error(), info_message) << name;
    }
    EXPECT_EQ(testutil::take(ebook_metadata(nullptr)), std::nullopt);
    EXPECT_EQ(testutil::last_error(), "NULL path");
    // The wording for a missing file is not fixed here, just that there is one.
    EXPECT_EQ(metadata(d.path() + "/missing.epub"), std::nullopt);
    EXPECT_NE(testutil::last_error(), "");
}

// ---- hostile package documents ----

std::string repeated(std::string_view unit, size_t n) {
    // Reserves the full length first, so joining 20000 pieces does not reallocate on the way.
    std::string out;
    out.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += unit;
    return out;
}

// Lists past their caps are cut and named; deep nesting and refinements of
// one id by the thousand are read in one pass without failing the book.
TEST(EpubRecordHostile, CapsNestingAndRefinements) {
    // Starts from the version 2 book but replaces its metadata, so the counts below come from the
    // text built here.
    ebgen::epub_params p = e2_params();
    p.metadata =
        repeated("<dc:creator>Many Hands</dc:creator><dc:creator>Other</dc:creator>", 200) +
        "<dc:subject id=\"s\">Deep</dc:subject>" +
        repeated("<meta refines=\"#s\" property=\"term\">t</meta>", 20000) +
        repeated("<dc:identifier>x</dc:identifier>", 100) + repeated("<x>", 5000) +
        "<dc:title>Lost in the nest</dc:title>";
    std::string message;
    std::string text = read_both_ways(ebgen::build_epub(p), "epub", message);
    json_doc doc;
    ASSERT_TRUE(parse_json(doc, text.c_str(), false)) << text.substr(0, 200);
    EXPECT_EQ(value_at(doc, "/authors"), R"(["Many Hands","Other"])");
    // 64 of 400 creators and 32 of 100 identifiers are kept. The exact sizes fix the caps, and the
    // book still gives a record.
    EXPECT_EQ(doc["contributors"].Size(), 64u);
    EXPECT_EQ(doc["identifiers"].Size(), 32u);
    EXPECT_EQ(value_at(doc, "/subjects/0/term"), R"("t")");
    // Names just the lists that lost entries, so a reader can tell a short list from a cut one.
    // The authors were shortened by merging and are not named.
    EXPECT_EQ(value_at(doc, "/truncated"), R"(["contributors","identifiers"])");
}

TEST(EpubRecordHostile, LongTextsAreCutAtCharacters) {
    ebgen::epub_params p = e2_params();
    // Every character takes two bytes, so the cap of 4096 bytes is reached after 2048 characters.
    // A cap counted in characters would leave all 3000 in place.
    std::string title = repeated("\xC3\xA9", 3000); // 6,000 bytes
    p.metadata = "<dc:title>" + title + "</dc:title><dc:description>" + repeated("d", 70000) +
                 "</dc:description>";
    std::string message;
    std::string text = read_both_ways(ebgen::build_epub(p), "epub", message);
    json_doc doc;
    ASSERT_TRUE(parse_json(doc, text.c_str(), true));
    // GetStringLength counts bytes, not characters. Title and description have separate limits:
    // 4096 of 6000 bytes and 65536 of 70000 are kept.
    EXPECT_EQ(doc["title"].GetStringLength(), 4096u);
    EXPECT_EQ(doc["description"]["raw"].GetStringLength(), 65536u);
    EXPECT_EQ(value_at(doc, "/truncated"), R"(["title","description"])");
}

// ---- FB2 ----

constexpr const char *k_fb2_title_info_extra = R"(
<keywords>red, black</keywords>
<date value="2003-05-01">May 2003</date>
<src-lang>en</src-lang>
<translator><first-name>Tra</first-name><last-name>Ductor</last-name></translator>
<sequence name="Outer Saga" number="3"><sequence name="Inner Arc" number="1"/></sequence>
<sequence name="Second Series" number="12"/>
<sequence name="" number="9"/>
)";

// Several fields compete here. Both the document and the print edition have a publisher, and the
// print one wins. The isbn element holds two numbers split by a semicolon, which must become two
// identifiers. The original title goes to /fb2/src_title and must not replace the book's own
// title.
constexpr const char *k_fb2_description_extra = R"(
<src-title-info><book-title>Le Rouge</book-title></src-title-info>
<document-info><author><nickname>doc maker</nickname></author>
<program-used>FB Editor</program-used><date value="2010-01-02">2 Jan 2010</date>
<id>doc-id-1</id><version>1.1</version><publisher>Doc Pub</publisher></document-info>
<publish-info><book-name>Print Title</book-name><publisher>Print House</publisher>
<city>Moscow</city><year>2004</year><isbn>978-0-306-40615-7; 0-306-40615-2</isbn>
<sequence name="Publisher Line" number="45"/></publish-info>
)";

// The title is put into the XML as it stands, so its ampersand has to be written as an entity. One
// genre is given twice and must be listed once. The second author has just a nickname, which
// serves as the name and gives no file_as.
ebgen::fb2_params fb2_edge_params() {
    ebgen::fb2_params p;
    p.title = "Red &amp; Black";
    p.authors = {{"Ann", "B.", "Lee", ""}, {"", "", "", "Nick Only"}};
    p.language = "ru";
    p.genres = {"sf_fantasy", "adv_history", "sf_fantasy"};
    // The blank space around the paragraphs must go. raw keeps the markup and entities, while the
    // plain text puts each paragraph on its own line: "First para." and then "Second & last."
    p.annotation = "\n  <p>First <emphasis>para</emphasis>.</p><p>Second &amp; last.</p>\n";
    p.extra_title_info = k_fb2_title_info_extra;
    p.extra_description = k_fb2_description_extra;
    p.cover = "\xFF\xD8\xFF\xE0 cover";
    return p;
}

class Fb2Record : public testing::TestWithParam<record_case> {};

// check_case reads an FB2 book one way, so a case here makes one call and compares its record and
// message.
TEST_P(Fb2Record, Reads) {
    check_case(GetParam(), "fb2");
}

// In Fb2Edge the inner sequence names the outer one as its parent, the publisher's sequence comes
// last with its own type, and the one with an empty name is dropped. file_as is built from the
// name parts: "Ann", "B.", "Lee" give "Lee, Ann B." The maker of the document has the role "bkp"
// and is no author. The print year 2004 is /published, while the date of writing stays in /dates.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fb2Record,
    testing::Values(
        record_case{
            "Fb2Edge",
            [] { return ebgen::build_fb2(fb2_edge_params()); },
            {{"/format", R"("fb2")"},
             {"/title", R"("Red & Black")"},
             {"/authors", R"(["Ann B. Lee","Nick Only"])"},
             {"/contributors",
              R"([{"name":"Ann B. Lee","file_as":"Lee, Ann B.","roles":["aut"],"display_seq":null,"source":"title-info/author"},)"
              R"({"name":"Nick Only","file_as":null,"roles":["aut"],"display_seq":null,"source":"title-info/author"},)"
              R"({"name":"Tra Ductor","file_as":"Ductor, Tra","roles":["trl"],"display_seq":null,"source":"title-info/translator"},)"
              R"({"name":"doc maker","file_as":null,"roles":["bkp"],"display_seq":null,"source":"document-info/author"}])"},
             {"/series",
              R"([{"name":"Outer Saga","index":"3","number":3,"type":"series","parent":null,"source":"title-info/sequence"},)"
              R"({"name":"Inner Arc","index":"1","number":1,"type":"series","parent":"Outer Saga","source":"title-info/sequence"},)"
              R"({"name":"Second Series","index":"12","number":12,"type":"series","parent":null,"source":"title-info/sequence"},)"
              R"({"name":"Publisher Line","index":"45","number":45,"type":"publisher","parent":null,"source":"publish-info/sequence"}])"},
             {"/languages",
              R"([{"tag":"ru","bcp47":"ru","iso639_2":"rus","source":"title-info/lang"}])"},
             {"/identifiers",
              R"([{"scheme":null,"scheme_raw":null,"value":"doc-id-1","raw":"doc-id-1","valid":null,"unique":true,"source":"document-info/id"},)"
              R"({"scheme":"isbn","scheme_raw":null,"value":"9780306406157","raw":"978-0-306-40615-7","valid":true,"unique":false,"source":"publish-info/isbn"},)"
              R"({"scheme":"isbn","scheme_raw":null,"value":"0306406152","raw":"0-306-40615-2","valid":true,"unique":false,"source":"publish-info/isbn"}])"},
             {"/isbn", R"("9780306406157")"},
             {"/publisher", R"("Print House")"},
             {"/published",
              R"({"raw":"2004","iso":"2004","precision":"year","event":"publication","source":"publish-info/year"})"},
             {"/modified/iso", R"("2010-01-02")"},
             {"/modified/event", R"("document")"},
             {"/dates/0",
              R"({"raw":"2003-05-01","iso":"2003-05-01","precision":"day","event":"written","source":"title-info/date"})"},
             {"/description/format", R"("fb2")"},
             {"/description/raw",
              R"("<p>First <emphasis>para</emphasis>.</p><p>Second &amp; last.</p>")"},
             {"/description/text", R"("First para.\nSecond & last.")"},
             {"/subjects",
              R"([{"text":"sf_fantasy","authority":"fb2","term":null,"source":"title-info/genre"},{"text":"adv_history","authority":"fb2","term":null,"source":"title-info/genre"}])"},
             {"/keywords", R"("red, black")"},
             {"/cover",
              R"({"declared":true,"source":"fb2-coverpage","ref":"cover.jpg","media_type":"image/jpeg","type":"image/jpeg","width":null,"height":null})"},
             {"/fb2",
              R"({"document_id":"doc-id-1","document_version":"1.1","program_used":"FB Editor","src_title":"Le Rouge","src_lang":"en","book_name":"Print Title","city":"Moscow"})"},
             {"/epub", "null"},
             {"/truncated", "[]"}}},
        record_case{
            "DateTextWithoutValue",
            [] {
                ebgen::fb2_params p = fb2_edge_params();
                p.extra_title_info = "<date>May 2003</date>";
                // Without this the print year 2004 would still be there and win. With it gone, the
                // date of writing steps in as /published. "May 2003" has no value attribute to
                // give it an ISO form, so raw is all there is.
                p.extra_description.clear();
                return ebgen::build_fb2(p);
            },
            {{"/published",
              R"({"raw":"May 2003","iso":null,"precision":null,"event":"written","source":"title-info/date"})"}}},
        record_case{
            "FirstSequenceWithoutNumber",
            [] {
                ebgen::fb2_params p = fb2_edge_params();
                // The generated sequence stands before the extra ones. Its missing number must
                // stay null and not be filled with the 3 of the Outer Saga that follows.
                p.sequence_name = "No Number";
                return ebgen::build_fb2(p);
            },
            {{"/series/0",
              R"({"name":"No Number","index":null,"number":null,"type":"series","parent":null,"source":"title-info/sequence"})"},
             {"/series/1/name", R"("Outer Saga")"}}},
        record_case{"Encrypted",
                    [] {
                        ebgen::fb2_params p = fb2_edge_params();
                        // An encrypted FB2 is told by an element in the document. All other fields
                        // are set, so the empty title and authors show that reading really
                        // stopped.
                        p.encrypted_element = true;
                        return ebgen::build_fb2(p);
                    },
                    {{"/drm", "true"}, {"/title", "null"}, {"/authors", "[]"}, {"/fb2", "null"}},
                    "DRM/encrypted FB2 detected; will not decrypt"}),
    name_of);

TEST(Fb2RecordText, Windows1251ReadsAsUtf8) {
    // "Мир" (peace) and its author in both encodings.
    auto book = [](const char *encoding, const char *title, const char *last) {
        // The two books differ just in declared encoding and in the bytes of two names, so any
        // other difference between the records is a decoding error.
        ebgen::fb2_params p = fb2_edge_params();
        p.encoding = encoding;
        p.title = title;
        p.authors = {{"Ann", "", last, ""}};
        return ebgen::build_fb2(p);
    };
    std::string message;
    std::string utf8 = read_both_ways(book("UTF-8", "\xD0\x9C\xD0\xB8\xD1\x80", "\xD0\x9B\xD0\xB8"),
                                      "fb2", message);
    std::string cp1251 =
        read_both_ways(book("windows-1251", "\xCC\xE8\xF0", "\xCB\xE8"), "fb2", message);
    // Compares whole records. This works because an FB2 record does not report the encoding of its
    // source.
    EXPECT_EQ(utf8, cp1251);
    // Equality alone would also hold if both were garbled in the same way, so the title is checked
    // once against its UTF-8 bytes.
    EXPECT_NE(utf8.find("\"title\":\"\xD0\x9C\xD0\xB8\xD1\x80\""), std::string::npos) << utf8;
}

// ---- MOBI ----

std::vector<ebgen::exth_record> mobi_edge_exth() {
    // The numbers are EXTH record types and come back in the source fields, such as "exth:106".
    // The order matters: the identifiers must be listed as they stand here, 104, 504, 112, after
    // the 113 made from the asin parameter. Type 503 is the updated title and beats the full name
    // in the header.
    return {{100, "Bob Jones", {}},
            {100, "Lee, Ann B.", {}},
            {101, "Pub House", {}},
            {103, "<p>A <b>bold</b> tale &amp; more.</p>", {}},
            {104, "0-306-40615-2", {}},
            {105, "Fiction; Fantasy", {}},
            {105, "Classics", {}},
            {106, "2003", {}},
            {108, "Tra Ductor", {}},
            {109, "CC BY 4.0", {}},
            {504, "B00OTHERAS", {}},
            {503, "Updated Title: Long Form", {}},
            {112, "urn:isbn:9780306406157", {}},
            {501, "EBOK", {}},
            {502, "2010-01-02", {}},
            {527, "rtl", {}}};
}

// Language and locale disagree on purpose. 0x0409 is the Windows code for US English, but the
// language record says pt-BR and must win for /languages, while /mobi/locale still shows "en". The
// two names are equal, so the title in the record can come from the 503 entry alone.
ebgen::mobi_params mobi_edge_params() {
    ebgen::mobi_params p;
    p.db_name = "SHORT_PDB_STYLE_NAME";
    p.full_name = "SHORT_PDB_STYLE_NAME";
    p.author = "Smith, Alice";
    p.asin = "B00TESTASN";
    p.language = "pt-BR";
    p.locale = 0x0409;
    p.extra_exth = mobi_edge_exth();
    p.cover = "\xFF\xD8\xFF\xE0 cover";
    p.cover_index = 1;
    return p;
}

// Takes away what won in the edge book. With no language record the header's locale counts, and
// since extra_exth is replaced and not extended, the updated title is gone and the full name is
// used. The author and the ASIN stay.
ebgen::mobi_params mobi_variant_params() {
    ebgen::mobi_params p = mobi_edge_params();
    p.language.clear();
    p.full_name = "Full Name Title";
    // A date with a blank in place of the T and with an offset. The ISO form gets the T and must
    // keep +02:00 instead of converting to UTC.
    p.extra_exth = {{106, "2003-05-01 10:00:00+02:00", {}}};
    return p;
}

class MobiRecord : public testing::TestWithParam<record_case> {};

// These books have no hybrid or protected shortcut in the test itself: both reads run for them as
// for the plain ones, and the records must agree.
TEST_P(MobiRecord, Reads) {
    check_case(GetParam(), "mobi");
}

// A comma marks a name as sorted: "Smith, Alice" is shown as "Alice Smith" and keeps the original
// in file_as, while "Bob Jones" gets null. A semicolon does not split a subject. The ASIN comes
// from record 113 although a 504 follows. /isbn prefers the 13-digit form over 0306406152. The
// contributor from record 108 has no known role, so its list is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, MobiRecord,
    testing::Values(
        record_case{
            "MobiEdge",
            [] { return ebgen::build_mobi(mobi_edge_params()); },
            {{"/format", R"("mobi")"},
             {"/drm", "false"},
             {"/title", R"("Updated Title: Long Form")"},
             {"/authors", R"(["Alice Smith","Bob Jones","Ann B. Lee"])"},
             {"/contributors/0",
              R"({"name":"Alice Smith","file_as":"Smith, Alice","roles":["aut"],"display_seq":null,"source":"exth:100"})"},
             {"/contributors/1/file_as", "null"},
             {"/contributors/2/file_as", R"("Lee, Ann B.")"},
             {"/contributors/3",
              R"({"name":"Tra Ductor","file_as":null,"roles":[],"display_seq":null,"source":"exth:108"})"},
             {"/series", "[]"},
             {"/languages",
              R"([{"tag":"pt-BR","bcp47":"pt-BR","iso639_2":"por","source":"exth:524"}])"},
             {"/identifiers",
              R"([{"scheme":"asin","scheme_raw":null,"value":"B00TESTASN","raw":"B00TESTASN","valid":true,"unique":false,"source":"exth:113"},)"
              R"({"scheme":"isbn","scheme_raw":null,"value":"0306406152","raw":"0-306-40615-2","valid":true,"unique":false,"source":"exth:104"},)"
              R"({"scheme":"asin","scheme_raw":null,"value":"B00OTHERAS","raw":"B00OTHERAS","valid":true,"unique":false,"source":"exth:504"},)"
              R"({"scheme":"isbn","scheme_raw":null,"value":"9780306406157","raw":"urn:isbn:9780306406157","valid":true,"unique":false,"source":"exth:112"}])"},
             {"/isbn", R"("9780306406157")"},
             {"/asin", R"("B00TESTASN")"},
             {"/publisher", R"("Pub House")"},
             {"/published",
              R"({"raw":"2003","iso":"2003","precision":"year","event":"publication","source":"exth:106"})"},
             {"/modified/source", R"("exth:502")"},
             {"/description",
              R"({"raw":"<p>A <b>bold</b> tale &amp; more.</p>","format":"html","text":"A bold tale & more."})"},
             {"/subjects/0/text", R"("Fiction; Fantasy")"},
             {"/subjects/1/text", R"("Classics")"},
             {"/rights", R"("CC BY 4.0")"},
             {"/page_progression", R"("rtl")"},
             {"/cover/source", R"("exth-201")"},
             {"/mobi",
              R"({"version":6,"kf8":false,"hybrid":false,"full_name":"SHORT_PDB_STYLE_NAME","updated_title":"Updated Title: Long Form","cde_type":"EBOK","text_encoding":65001,"locale":"en"})"},
             {"/truncated", "[]"}}},
        record_case{
            "HeaderLocaleAndOffsetDate",
            [] { return ebgen::build_mobi(mobi_variant_params()); },
            {{"/title", R"("Full Name Title")"},
             {"/languages",
              R"([{"tag":"en","bcp47":"en","iso639_2":"eng","source":"mobi:locale"}])"},
             {"/published",
              R"({"raw":"2003-05-01 10:00:00+02:00","iso":"2003-05-01T10:00:00+02:00","precision":"second","event":"publication","source":"exth:106"})"}}},
        record_case{"CalibreUuidAsAsin",
                    [] {
                        ebgen::mobi_params p = mobi_variant_params();
                        // calibre puts a UUID into the ASIN record. It is marked as not valid in
                        // the list of identifiers, yet /asin still reports the value as found.
                        p.asin = "0b7f1c3e-6a4d-4f8e-9d2a-1b2c3d4e5f60";
                        return ebgen::build_mobi(p);
                    },
                    {{"/identifiers/0/valid", "false"},
                     {"/asin", R"("0b7f1c3e-6a4d-4f8e-9d2a-1b2c3d4e5f60")"}}},
        record_case{"Hybrid",
                    [] {
                        ebgen::mobi_params p = mobi_variant_params();
                        // EXTH 121 tells where the KF8 part of a combined file starts. Its
                        // presence makes the book hybrid, but kf8 describes the first header,
                        // which is still the older version.
                        p.extra_exth.push_back({121, ebgen::exth_u32(3), {}});
                        return ebgen::build_mobi(p);
                    },
                    {{"/mobi/hybrid", "true"}, {"/mobi/kf8", "false"}}},
        record_case{"DrmMobi",
                    [] {
                        ebgen::mobi_params p = mobi_edge_params();
                        // Encryption covers the text records and not the header, so the title and
                        // authors are still expected. The type, 2, is repeated in the message.
                        p.encryption = 2;
                        return ebgen::build_mobi(p);
                    },
                    {{"/drm", "true"},
                     {"/format", R"("mobi")"},
                     {"/title", R"("Updated Title: Long Form")"},
                     {"/authors/0", R"("Alice Smith")"}},
                    "DRM protected MOBI (encryption type 2); will not decrypt"},
        record_case{"DrmAzw3",
                    [] {
                        // Type, version and header length are set together to make a KF8 header.
                        // The format then reads "azw3" although the file is named .mobi and .bin
                        // in the two reads, so it comes from the header and not from the name.
                        ebgen::mobi_params p = mobi_edge_params();
                        p.encryption = 2;
                        p.mobi_type = 248;
                        p.file_version = 8;
                        p.header_length = 264;
                        return ebgen::build_mobi(p);
                    },
                    {{"/drm", "true"}, {"/format", R"("azw3")"}, {"/mobi/kf8", "true"}},
                    "DRM protected MOBI (encryption type 2); will not decrypt"},
        record_case{"PalmDocOnly",
                    [] {
                        ebgen::mobi_params p = mobi_edge_params();
                        // Without a MOBI header there is no place for EXTH records, so the author,
                        // ASIN and updated title set above have no effect. The title falls back to
                        // the database name.
                        p.palmdoc_only = true;
                        return ebgen::build_mobi(p);
                    },
                    {{"/title", R"("SHORT_PDB_STYLE_NAME")"}, {"/authors", "[]"}},
                    "no MOBI header (PalmDOC-only); limited support"}),
    name_of);

TEST(MobiRecordText, Cp1252ReadsAsUtf8) {
    // Only the declared code page and the author's bytes change: é is two bytes in UTF-8 (65001)
    // and the single byte E9 in code page 1252.
    auto book = [](uint32_t encoding, const char *author) {
        ebgen::mobi_params p = mobi_edge_params();
        p.encoding = encoding;
        p.author = author;
        return ebgen::build_mobi(p);
    };
    std::string message;
    std::string utf8 = read_both_ways(book(65001, "Ren\xC3\xA9, Jos\xC3\xA9"), "mobi", message);
    std::string cp1252 = read_both_ways(book(1252, "Ren\xE9, Jos\xE9"), "mobi", message);
    // A MOBI record reports its text encoding, so that one number has to be made equal before the
    // comparison. This relies on 65001 standing nowhere else in the record.
    EXPECT_EQ(replaced(utf8, "65001", "1252"), cp1252);
    // Also shows the order of work: the text is decoded and then turned round at the comma, so
    // "René, José" becomes "José René" with both accents whole.
    EXPECT_NE(utf8.find("\"Jos\xC3\xA9 Ren\xC3\xA9\""), std::string::npos) << utf8;
}

// For a protected book, info gives the fixed fields with empty values and calls the format "mobi",
// where ebook_metadata says "azw3" and fills in title and authors. The whole text is compared, so
// even a changed order of keys would fail here.
TEST(MobiRecordFrame, DrmBookObjectIsUnchanged) {
    ebgen::mobi_params p = mobi_edge_params();
    p.encryption = 2;
    p.mobi_type = 248;
    p.file_version = 8;
    testutil::temp_dir d;
    EXPECT_EQ(
        testutil::info(d.write("drm.azw3", ebgen::build_mobi(p))),
        R"({"drm":true,"format":"mobi","title":"","author":"","language":"","series":"","series_index":"","has_cover":false})");
}

} // namespace
