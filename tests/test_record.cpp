// SPDX-License-Identifier: MIT
// The full record's rules: white space and limits, dates, identifiers,
// languages, descriptions, names and series, and the record's JSON form.
#include "eb_normalise.h"
#include "eb_record.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace quelvant;
using opt = std::optional<std::string>;

namespace {

// Takes ownership of the malloc-style buffer that to_json returns and frees it with std::free once
// the text has been copied into the returned string. The copy ends at the first zero byte, so a
// zero byte inside a record must come out of to_json escaped; EscapesAsRapidjsonDoes puts one
// through here.
std::string json_of(const record::book &b) {
    std::unique_ptr<char, decltype(&std::free)> text(record::to_json(b), &std::free);
    return text.get();
}

// ---- texts ----

TEST(RecordText, CollapsesXmlWhiteSpaceOnly) {
    // Runs at either end vanish and a run of mixed kinds inside, such as the carriage return, line
    // feed and space here, becomes one space.
    EXPECT_EQ(norm::collapse_line("  The \t Red\r\n and  the\nBlack "), "The Red and the Black");
    EXPECT_EQ(norm::collapse_line(" \n\t "), "");
    // A no-break space is a character, not XML white space.
    EXPECT_EQ(norm::collapse_line("a\xC2\xA0 b"), "a\xC2\xA0 b");
}

// Texts are looked at eight bytes at a time: a tab, line break or double
// space is found wherever it lies, across the words too.
TEST(RecordText, CollapsesAtEveryPosition) {
    // A byte-at-a-time model of the rule, kept simple enough to check by eye, against which the
    // word-wise collapse_line is compared.
    auto reference = [](const std::string &text) {
        std::string out;
        bool blank = false;
        for (char c : text) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                // A blank is only remembered here, and only once some text has been written, so
                // leading white space leaves nothing behind.
                blank = !out.empty();
                continue;
            }
            // The remembered blank is written when the next visible byte arrives. A run at the end
            // of the text meets no such byte and so disappears without a separate trimming step.
            if (blank)
                out += ' ';
            blank = false;
            out += c;
        }
        return out;
    };
    // The last two entries are control bytes but not white space: 0x01 lies below the tab and 0x0E
    // just above the carriage return. They must pass through unchanged even if a quick test for
    // low bytes stops at them.
    for (const char *defect : {" ", "  ", "\t", "\n", "\r", " \t", "\x01", "\x0E"}) {
        // Lengths up to 24 span three eight-byte words. The place runs to len inclusive, so the
        // defect also stands before the first and after the last letter, and a two-byte defect at
        // 7 lies across bytes 7 and 8, on two words.
        for (size_t len = 1; len <= 24; ++len) {
            for (size_t at = 0; at <= len; ++at) {
                std::string text(len, 'x');
                text.insert(at, defect);
                EXPECT_EQ(norm::collapse_line(text), reference(text)) << at << " in " << len;
                // A single space before the defect word and after it.
                std::string spaced = "ab cdefg " + text + " hijklmn op";
                // The nine bytes in front move the defect to another place within its word, and
                // the single spaces around it must survive. With a blank defect at place 0 the
                // prefix's last space and the defect form one run, which shrinks to a single
                // space.
                EXPECT_EQ(norm::collapse_line(spaced), reference(spaced));
            }
        }
    }
}

// cut_utf8 shortens the string in place to at most the given number of bytes, drops a character
// that the limit would split, and returns whether it cut anything.
TEST(RecordText, CutsAtUtf8Boundaries) {
    std::string s = "ab\xC3\xA9"; // "abé", 4 bytes
    // The limit of 3 falls between the two bytes of the last letter, so its lead byte goes as well
    // and two bytes remain.
    EXPECT_TRUE(norm::cut_utf8(s, 3));
    EXPECT_EQ(s, "ab");
    std::string euro = "\xE2\x82\xAC\xE2\x82\xAC";
    // The second sign takes bytes 3 to 5, and a limit of 5 would keep only two of its three bytes.
    // The result is 3 bytes long, not 5.
    EXPECT_TRUE(norm::cut_utf8(euro, 5));
    EXPECT_EQ(euro, "\xE2\x82\xAC");
    std::string fits = "abc";
    // A text exactly as long as the limit is not a cut, so the result is false.
    EXPECT_FALSE(norm::cut_utf8(fits, 3));
    EXPECT_EQ(fits, "abc");
}

TEST(RecordText, LongLinesAreCutAndNamed) {
    record::book b;
    // This is 4097 bytes long. The 4095 that stay are the plain letters alone: the two-byte letter
    // at the end goes whole instead of leaving its lead byte behind.
    b.set_line(b.title, "title", std::string(4095, 'x') + "\xC3\xA9");
    ASSERT_TRUE(b.title);
    EXPECT_EQ(b.title->size(), 4095u);
    b.set_line(b.publisher, "publisher", "  Pub  ");
    EXPECT_EQ(*b.publisher, "Pub");
    // The first value given for a field wins. A later call for a field that is already set changes
    // nothing.
    b.set_line(b.publisher, "publisher", "Other");
    EXPECT_EQ(*b.publisher, "Pub");
    // The list holds the name passed as the second argument, and only for the field that was
    // shortened. Collapsing the blanks around the publisher does not count as a cut.
    EXPECT_EQ(b.truncated, std::vector<std::string>{"title"});
}

// The name becomes part of the test's name through the lambda at the end of the suite, so it must
// be unique and made of letters, digits or underscores, as GoogleTest requires.
struct markup_case {
    const char *name;
    const char *markup;
    const char *text;
};

class MarkupText : public testing::TestWithParam<markup_case> {};

TEST_P(MarkupText, ReadsAsText) {
    EXPECT_EQ(norm::markup_to_text(GetParam().markup), GetParam().text);
}

// Block tags and line breaks end a line, inline tags leave no trace, and blank lines are dropped.
// Script and style contents go whole, even with a less-than sign inside. An unknown reference and
// a bare ampersand stay as written, while a reference to character 0 yields nothing. A less-than
// sign before a space or a digit is text, but an unclosed tag swallows the rest. A namespace
// prefix does not hide a paragraph tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupText,
    testing::Values(
        markup_case{"Html", "<p>A <b>bold</b> tale &amp; more.</p>", "A bold tale & more."},
        markup_case{"Paragraphs", "<p>First para.</p><p>Second &amp; last.</p>",
                    "First para.\nSecond & last."},
        markup_case{"BreaksAndBlanks", "<div>  one \n  two<br/>three</div>\n\n<p> </p>",
                    "one two\nthree"},
        markup_case{"ScriptStyleComments",
                    "<style>p{}</style>a<script type=\"x\">if (a<b) x();</script>b<!-- c -->d",
                    "abd"},
        markup_case{"References", "&eacute;&#233;&#xE9;&nbsp;&apos;&bogus;&#0;&",
                    "\xC3\xA9\xC3\xA9"
                    "\xC3\xA9\xC2\xA0'&bogus;&"},
        markup_case{"Fb2", "<p>First <emphasis>para</emphasis>.</p><empty-line/><p>Second</p>",
                    "First para.\nSecond"},
        markup_case{"PlainTextKeepsLines", "Line one.\n\n  Line   two. ", "Line one.\nLine two."},
        markup_case{"QuotedGreaterThan", "<a title=\"x>y\">link</a> text", "link text"},
        markup_case{"LiteralLessThan", "1 < 2 and <3", "1 < 2 and <3"},
        markup_case{"UnclosedTag", "text <b", "text"},
        markup_case{"PrefixedNames", "<h:p>a</h:p><h:p>b</h:p>", "a\nb"}),
    [](const auto &info) { return info.param.name; });

// Covers how the form passed in and the text itself decide the stored format, and which of several
// descriptions is kept.
TEST(RecordText, DescriptionFormats) {
    record::book html;
    html.set_description("<p>A</p>", record::description_form::markup);
    // The second description is ignored because the first one already filled the field; the checks
    // below still find A.
    html.set_description("<p>B</p>", record::description_form::markup);
    ASSERT_TRUE(html.desc);
    EXPECT_EQ(html.desc->format, "html");
    EXPECT_EQ(html.desc->text, "A");
    record::book plain;
    // A description of blanks alone leaves the field unset, so the next call on the same record
    // can still fill it.
    plain.set_description("   ", record::description_form::markup);
    EXPECT_FALSE(plain.desc);
    plain.set_description("1 < 2", record::description_form::markup);
    // The form passed was markup, yet the format is text, since the less-than sign here opens no
    // tag. With a real paragraph tag the same form gave html above.
    EXPECT_EQ(plain.desc->format, "text");
    record::book fb2;
    fb2.set_description("<p>x</p>", record::description_form::fb2);
    EXPECT_EQ(fb2.desc->format, "fb2");
    // PDF text strings are plain: what looks like a tag or a reference is
    // text, and line breaks stay.
    record::book pdf;
    // The double space before the last word still collapses to one, because white space within a
    // line is tidied in the plain form too. Only the reading of tags and references is left out.
    pdf.set_description("up to <date only known>\n&amp; more  words",
                        record::description_form::plain);
    EXPECT_EQ(pdf.desc->format, "text");
    EXPECT_EQ(pdf.desc->text, "up to <date only known>\n&amp; more words");
    record::book big;
    // Both the raw and the converted text are held to the same limit, and the field is named once
    // although two strings were shortened.
    big.set_description(std::string(70000, 'y'), record::description_form::markup);
    EXPECT_EQ(big.desc->raw.size(), record::k_description_limit);
    EXPECT_EQ(big.desc->text.size(), record::k_description_limit);
    EXPECT_EQ(big.truncated, std::vector<std::string>{"description"});
}

// ---- dates ----

struct date_case {
    // iso and precision stand or fall together: a raw text that is no date has std::nullopt for
    // both.
    const char *name;
    const char *raw;
    opt iso;
    opt precision;
};

class Dates : public testing::TestWithParam<date_case> {};

TEST_P(Dates, Parse) {
    norm::parsed_date d = norm::parse_date(GetParam().raw);
    EXPECT_EQ(d.iso, GetParam().iso);
    EXPECT_EQ(d.precision, GetParam().precision);
}

// A space between day and time becomes a T, and an offset written as -0530 gains its colon. The
// dotted form is day first, so 01.05.2003 is the first of May. 2000 is a leap year and 1900 is
// not, because a century must divide by 400. Year 0101 counts as undefined with or without a time.
// Faulty or trailing text refuses the whole value; the good part before it is not returned, as
// 2003-05-01x shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dates,
    testing::Values(date_case{"Year", "2001", "2001", "year"},
                    date_case{"Month", "2003-05", "2003-05", "month"},
                    date_case{"Day", " 1999-01-01 ", "1999-01-01", "day"},
                    date_case{"Minute", "2003-05-01T10:00", "2003-05-01T10:00", "minute"},
                    date_case{"SpaceAndOffset", "2003-05-01 10:00:00+02:00",
                              "2003-05-01T10:00:00+02:00", "second"},
                    date_case{"Utc", "2020-02-03T04:05:06Z", "2020-02-03T04:05:06Z", "second"},
                    date_case{"Fraction", "2003-05-01T10:00:00.123456-0530",
                              "2003-05-01T10:00:00.123456-05:30", "fraction"},
                    date_case{"Dotted", "01.05.2003", "2003-05-01", "day"},
                    date_case{"LeapDay", "2000-02-29", "2000-02-29", "day"},
                    date_case{"NoLeapDay", "1900-02-29", std::nullopt, std::nullopt},
                    date_case{"BadMonth", "2003-13", std::nullopt, std::nullopt},
                    date_case{"BadDay", "2003-04-31", std::nullopt, std::nullopt},
                    date_case{"BadHour", "2003-05-01T24:00", std::nullopt, std::nullopt},
                    date_case{"BadOffset", "2003-05-01T10:00+2", std::nullopt, std::nullopt},
                    date_case{"Undefined", "0101-01-01T00:00:00+00:00", std::nullopt, std::nullopt},
                    date_case{"UndefinedDay", "0101-01-01", std::nullopt, std::nullopt},
                    date_case{"YearZero", "0000", std::nullopt, std::nullopt},
                    date_case{"Words", "May 2003", std::nullopt, std::nullopt},
                    date_case{"TrailingText", "2003-05-01x", std::nullopt, std::nullopt},
                    date_case{"EmptyFraction", "2003-05-01T10:00:00.", std::nullopt, std::nullopt}),
    [](const auto &info) { return info.param.name; });

// ---- identifiers ----

TEST(RecordIsbn, CheckDigitsAndConversion) {
    // isbn_digits only strips the separators and turns a final x into a capital. It does not judge
    // the number; isbn_valid does that.
    EXPECT_EQ(norm::isbn_digits("978-0-306-40615-7"), "9780306406157");
    EXPECT_EQ(norm::isbn_digits("0-8044-2957-x"), "080442957X");
    // Digits of a 13-digit number weigh 1 and 3 in turn. The first twelve here sum to 93, so the
    // check digit that completes the next ten is 7, and the 8 on the next line must fail.
    EXPECT_TRUE(norm::isbn_valid("9780306406157"));
    EXPECT_FALSE(norm::isbn_valid("9780306406158"));
    // In the ten-digit form the weights fall from 10 to 1 and the sum must divide by 11. Here it
    // is 132, which is 12 times 11.
    EXPECT_TRUE(norm::isbn_valid("0306406152"));
    // X stands for 10 and is allowed only as the last character: the sum is 209, or 19 times 11.
    // The number with an X in the middle, on the next line, is refused.
    EXPECT_TRUE(norm::isbn_valid("080442957X"));
    EXPECT_FALSE(norm::isbn_valid("08044X9571"));
    EXPECT_FALSE(norm::isbn_valid("030640615"));
    EXPECT_EQ(norm::isbn13("0306406152"), "9780306406157");
    // Conversion puts 978 in front, drops the old check digit and works out a new one. The twelve
    // digits 978080442957 sum to 117, so the X becomes a 3.
    EXPECT_EQ(norm::isbn13("080442957X"), "9780804429573");
    // A wrong check digit is not repaired: the conversion gives no value.
    EXPECT_EQ(norm::isbn13("9780306406158"), std::nullopt);
    EXPECT_TRUE(norm::asin_valid("B00TESTASN"));
    // An ASIN must be in capitals; the test does not fold case for the caller.
    EXPECT_FALSE(norm::asin_valid("b00testasn"));
    EXPECT_FALSE(norm::asin_valid("0b7f1c3e-6a4d-4f8e-9d2a-1b2c3d4e5f60"));
}

// One call of resolve_identifier and its expected result. raw is the identifier's text, onix a
// code from the ONIX list, written the scheme named in the book and fixed a scheme that the caller
// already knows.
struct id_case {
    const char *name;
    const char *raw;
    const char *onix;
    const char *written;
    const char *fixed;
    opt scheme;
    opt scheme_raw;
    const char *value;
    std::optional<bool> valid;
};

class Identifiers : public testing::TestWithParam<id_case> {};

TEST_P(Identifiers, Resolve) {
    const id_case &c = GetParam();
    norm::resolved_identifier r = norm::resolve_identifier(c.raw, c.onix, c.written, c.fixed);
    EXPECT_EQ(r.scheme, c.scheme);
    EXPECT_EQ(r.scheme_raw, c.scheme_raw);
    EXPECT_EQ(r.value, c.value);
    // valid has three states: true or false for an ISBN or ASIN, which can be checked, and absent
    // in the cases whose scheme is another one or unknown.
    EXPECT_EQ(r.valid, c.valid);
}

// A fixed scheme holds even when the value does not fit it: a UUID fixed as asin stays asin with
// valid false. A prefix in the value beats the written scheme, which is still kept in scheme_raw,
// and ONIX code 01 falls through to the prefix. A bare number becomes an ISBN only if its check
// digit is right, whereas one marked isbn: keeps the scheme and is reported as invalid. UUIDs are
// folded to lower case.
INSTANTIATE_TEST_SUITE_P(
    Cases, Identifiers,
    testing::Values(
        id_case{"UrnIsbn", "urn:isbn:978-0-306-40615-7", "", "", "", "isbn", std::nullopt,
                "9780306406157", true},
        id_case{"OnixIsbn10", "0-306-40615-2", "02", "", "", "isbn", "02", "0306406152", true},
        id_case{"OnixDoi", "doi:10.1000/182", "06", "", "", "doi", "06", "10.1000/182",
                std::nullopt},
        id_case{"DoiPrefix", "doi:10.1000/182", "", "", "", "doi", std::nullopt, "10.1000/182",
                std::nullopt},
        id_case{"Amazon", "B00TESTASN", "", "AMAZON", "", "asin", "AMAZON", "B00TESTASN", true},
        id_case{"MobiAsin", "B00TESTASN", "", "MOBI-ASIN", "", "asin", "MOBI-ASIN", "B00TESTASN",
                true},
        id_case{"BadCheckDigit", "isbn:9780306406158", "", "", "", "isbn", std::nullopt,
                "9780306406158", false},
        id_case{"Schemeless", "0306406152", "", "", "", "isbn", std::nullopt, "0306406152", true},
        id_case{"SchemelessNotIsbn", "0306406153", "", "", "", std::nullopt, std::nullopt,
                "0306406153", std::nullopt},
        id_case{"UuidScheme", "urn:uuid:0B7F1C3E-6A4D-4F8E-9D2A-1B2C3D4E5F60", "", "UUID", "",
                "uuid", "UUID", "0b7f1c3e-6a4d-4f8e-9d2a-1b2c3d4e5f60", std::nullopt},
        id_case{"UrnBeatsWrittenScheme", "urn:isbn:0306406152", "", "GOOGLE", "", "isbn", "GOOGLE",
                "0306406152", true},
        id_case{"Isbn13Alias", "978-0-306-40615-7", "", "ISBN-13", "", "isbn", "ISBN-13",
                "9780306406157", true},
        id_case{"Google", "abcDEF123", "", "GOOGLE", "", "google", "GOOGLE", "abcDEF123",
                std::nullopt},
        id_case{"Url", "https://example.org/book/1", "", "", "", "url", std::nullopt,
                "https://example.org/book/1", std::nullopt},
        id_case{"Calibre", "calibre:1a2b", "", "", "", "calibre", std::nullopt, "1a2b",
                std::nullopt},
        id_case{"UnknownPrefix", "foo:bar", "", "", "", std::nullopt, std::nullopt, "foo:bar",
                std::nullopt},
        id_case{"FixedAsinWithUuid", "0b7f1c3e-6a4d-4f8e-9d2a-1b2c3d4e5f60", "", "", "asin", "asin",
                std::nullopt, "0b7f1c3e-6a4d-4f8e-9d2a-1b2c3d4e5f60", false},
        id_case{"FixedIsbn", "0-306-40615-2", "", "", "isbn", "isbn", std::nullopt, "0306406152",
                true},
        id_case{"UnknownOnixFallsThrough", "urn:doi:10.1/x", "01", "", "", "doi", "01", "10.1/x",
                std::nullopt}),
    [](const auto &info) { return info.param.name; });

// ---- languages ----

struct lang_case {
    const char *tag;
    opt bcp47;
    opt iso639_2;
};

// The suite below passes no name function, so GoogleTest numbers the cases by position. Inserting
// one in the middle renumbers those after it.
class Languages : public testing::TestWithParam<lang_case> {};

TEST_P(Languages, Normalise) {
    norm::language_codes c = norm::normalise_language(GetParam().tag);
    EXPECT_EQ(c.bcp47, GetParam().bcp47);
    EXPECT_EQ(c.iso639_2, GetParam().iso639_2);
}

// Both three-letter codes for French, fre and fra, give fr and fra, and the old code iw becomes
// he. An underscore counts as a hyphen. Case is set by the kind of subtag: a region in capitals, a
// script with one capital, private use in lower case. The tag aaa is kept though it has no code in
// the second column, but an unknown two-letter tag, a language's name or an empty subtag gives
// neither value.
INSTANTIATE_TEST_SUITE_P(
    Cases, Languages,
    testing::Values(
        lang_case{"pt-BR", "pt-BR", "por"}, lang_case{"EN-us", "en-US", "eng"},
        lang_case{"fre", "fr", "fra"}, lang_case{"fra", "fr", "fra"}, lang_case{"ger", "de", "deu"},
        lang_case{"zh_TW", "zh-TW", "zho"}, lang_case{"zh-hans", "zh-Hans", "zho"},
        lang_case{"eng", "en", "eng"}, lang_case{"iw", "he", "heb"}, lang_case{" ru ", "ru", "rus"},
        lang_case{"es-419", "es-419", "spa"}, lang_case{"ast", "ast", "ast"},
        lang_case{"aaa", "aaa", std::nullopt}, lang_case{"en-x-Private", "en-x-private", "eng"},
        lang_case{"German", std::nullopt, std::nullopt},
        lang_case{"xx", std::nullopt, std::nullopt}, lang_case{"en", "en", "eng"},
        lang_case{"DE", "de", "deu"}, lang_case{"zh", "zh", "zho"},
        lang_case{"en--US", std::nullopt, std::nullopt},
        lang_case{"en-", std::nullopt, std::nullopt}, lang_case{"-en", std::nullopt, std::nullopt},
        lang_case{"zh_hant_tw", "zh-Hant-TW", "zho"}, lang_case{"", std::nullopt, std::nullopt}));

TEST(RecordLanguage, HeaderLocales) {
    // 0x0409 and 0x0809 share the low byte 0x09 and differ only above it. The upper part carries
    // the region, which is dropped, so both give en.
    EXPECT_EQ(norm::locale_language(0x0409), "en");
    EXPECT_EQ(norm::locale_language(0x0809), "en");
    EXPECT_EQ(norm::locale_language(0x0416), "pt");
    EXPECT_EQ(norm::locale_language(0x0407), "de");
    EXPECT_EQ(norm::locale_language(0x043E), "ms");
    EXPECT_EQ(norm::locale_language(0), "");
    EXPECT_EQ(norm::locale_language(0xFF), "");
}

// ---- names and series ----

TEST(RecordNames, LastFirstFlip) {
    using pair = std::pair<std::string, std::string>;
    // The pair holds the name for display first and the form for sorting second. The sorting form
    // is the input unchanged.
    EXPECT_EQ(norm::flip_last_first("Smith, Alice"), (pair{"Alice Smith", "Smith, Alice"}));
    EXPECT_EQ(norm::flip_last_first("Lee, Ann B."), (pair{"Ann B. Lee", "Lee, Ann B."}));
    // The blank before the comma is trimmed from the display name but stays in the sorting form.
    EXPECT_EQ(norm::flip_last_first("Lee , Ann"), (pair{"Ann Lee", "Lee , Ann"}));
    EXPECT_EQ(norm::flip_last_first("Bob Jones"), std::nullopt);
    // Only a comma followed by a space marks a surname put first. Two commas are ambiguous and
    // nothing before the comma leaves no surname, so those names are not flipped either.
    EXPECT_EQ(norm::flip_last_first("Smith,Alice"), std::nullopt);
    EXPECT_EQ(norm::flip_last_first("A, B, C"), std::nullopt);
    EXPECT_EQ(norm::flip_last_first(", Alice"), std::nullopt);
}

TEST(RecordNames, AuthorsByDisplaySeqThenOrder) {
    record::book b;
    // Shortens the calls below. file_as is left out and the source is the same for each entry, so
    // only the name, the roles, the sequence number and the creator flag differ.
    auto add = [&](const char *name, std::vector<std::string> roles, std::optional<long> seq,
                   bool creator) {
        b.add_contributor({name, std::nullopt, std::move(roles), seq, "dc:creator", creator});
    };
    // Ann Lee has number 1 and goes before Stendhal with 2, although she was added later. The
    // creator without roles has no number and follows, and that name is not split at the word and.
    // The editor and the translator are left out, the second Ann Lee adds no duplicate, and a
    // contributor without a role does not count as an author.
    add("Stendhal", {"aut"}, 2, true);
    add("Ann Lee", {"aut"}, 1, true);
    add("Ed Itor", {"edt"}, std::nullopt, true);
    add("Tra Ductor", {"trl"}, std::nullopt, false);
    add("Bob Jones and Carol King", {}, std::nullopt, true);
    add("Ann Lee", {}, std::nullopt, true);
    add("Role Less Contributor", {}, std::nullopt, false);
    // The authors list is read only after finish(), once the last contributor is in, because a
    // later entry with a low number can still move to the front.
    b.finish();
    EXPECT_EQ(b.authors,
              (std::vector<std::string>{"Ann Lee", "Stendhal", "Bob Jones and Carol King"}));
}

// With no author present the editors take their place, under the same order: the numbered one
// first, then the rest as they came. The illustrator is not promoted.
TEST(RecordNames, EditorsWhenNoAuthor) {
    record::book b;
    b.add_contributor({"Second", std::nullopt, {"edt"}, std::nullopt, "dc:creator", true});
    b.add_contributor({"First", std::nullopt, {"edt"}, 1, "dc:creator", true});
    b.add_contributor({"Ill", std::nullopt, {"ill"}, std::nullopt, "dc:creator", true});
    b.finish();
    EXPECT_EQ(b.authors, (std::vector<std::string>{"First", "Second"}));
}

TEST(RecordSeries, Numbers) {
    // The accepted form is digits, with at most one point that has digits on both sides. Signs,
    // Roman numerals and a second point give no number.
    EXPECT_EQ(norm::series_number("2.5"), 2.5);
    EXPECT_EQ(norm::series_number("4"), 4.0);
    EXPECT_EQ(norm::series_number("1.50"), 1.5);
    EXPECT_EQ(norm::series_number("2.2.1"), std::nullopt);
    EXPECT_EQ(norm::series_number("IV"), std::nullopt);
    EXPECT_EQ(norm::series_number("1."), std::nullopt);
    EXPECT_EQ(norm::series_number(".5"), std::nullopt);
    EXPECT_EQ(norm::series_number("-1"), std::nullopt);
    // 400 nines are beyond the range of a double, which ends near 1.8e308. The result is no value,
    // not infinity.
    EXPECT_EQ(norm::series_number(std::string(400, '9')), std::nullopt);
}

TEST(RecordSeries, EqualEntriesMergeIntoTheEarlier) {
    record::book b;
    // The return value tells whether a new entry was stored: false means that the series was
    // merged into an earlier one or refused.
    EXPECT_TRUE(b.add_series({"Red Saga", "2.5", "series", std::nullopt, "collection"}));
    // White space is collapsed before the comparison, so this is the same name with the same
    // index. The different source and the absent type do not make it a new entry.
    EXPECT_FALSE(b.add_series({" Red  Saga ", "2.5", std::nullopt, std::nullopt, "calibre"}));
    EXPECT_TRUE(b.add_series({"Red Saga", "3", std::nullopt, std::nullopt, "calibre"}));
    // A name of blanks alone is refused whatever its index.
    EXPECT_FALSE(b.add_series({"  ", "1", std::nullopt, std::nullopt, "calibre"}));
    ASSERT_EQ(b.series.size(), 2u);
    EXPECT_EQ(b.series[0].source, "collection");
}

// ---- the record ----

TEST(RecordLists, CapsAreCountedOnce) {
    record::book b;
    for (int i = 0; i < 40; ++i)
        b.add_identifier({std::nullopt, std::nullopt, "v", "v" + std::to_string(i), std::nullopt,
                          false, "dc:identifier"});
    // The 200 calls offer 150 different subjects, since the last fifty repeat the first fifty.
    for (int i = 0; i < 200; ++i)
        b.add_subject("s" + std::to_string(i % 150), std::nullopt, std::nullopt, "dc:subject");
    // These twenty entries are equal, and the list must still reach its limit.
    for (int i = 0; i < 20; ++i)
        b.add_date("2001", "publication", "dc:date", record::date_role::publication);
    EXPECT_EQ(b.identifiers.size(), record::k_max_identifiers);
    EXPECT_EQ(b.subjects.size(), record::k_max_subjects);
    EXPECT_EQ(b.dates.size(), record::k_max_dates);
    // Each list is named once however many entries were turned away, in the order in which the
    // limits were reached.
    EXPECT_EQ(b.truncated, (std::vector<std::string>{"identifiers", "subjects", "dates"}));
}

TEST(RecordLists, PublishedAndModifiedByRole) {
    record::book b;
    // Order of arrival must not decide here. The undated entry comes before the publication date,
    // and the modification date before dcterms:modified, yet the later one wins in both pairs
    // because its role ranks higher.
    b.add_date("1999-01-01", "modification", "dc:date", record::date_role::modification);
    b.add_date("2001", std::nullopt, "dc:date", record::date_role::undated);
    b.add_date("2003-05", "publication", "dc:date", record::date_role::publication);
    b.add_date("2020-02-03T04:05:06Z", std::nullopt, "dcterms:modified",
               record::date_role::modified_meta);
    b.finish();
    ASSERT_TRUE(b.published && b.modified);
    EXPECT_EQ(b.published->raw, "2003-05");
    EXPECT_EQ(b.modified->raw, "2020-02-03T04:05:06Z");
    // With no publication date the undated entry serves as the published one. The creation date is
    // older and came first, but its year 0101 is undefined and its role is another, and nothing
    // here may fill modified.
    record::book undated;
    undated.add_date("0101-01-01", "creation", "dc:date", record::date_role::other);
    undated.add_date("2001", std::nullopt, "dc:date", record::date_role::undated);
    undated.finish();
    EXPECT_EQ(undated.published->raw, "2001");
    EXPECT_FALSE(undated.modified);
}

TEST(RecordLists, IsbnAndAsinSummaries) {
    record::book b;
    // Runs the raw text through resolve_identifier first, because add_identifier takes the scheme,
    // value and validity already worked out.
    auto add = [&](const char *raw, const char *scheme) {
        norm::resolved_identifier r = norm::resolve_identifier(raw, "", scheme, "");
        b.add_identifier({r.scheme, r.scheme_raw, r.value, raw, r.valid, false, "dc:identifier"});
    };
    // The check digit is wrong, so this number is passed over in the summary and the valid
    // ten-digit one after it is used, converted to 13 digits.
    add("9780306406158", "ISBN");
    add("0-306-40615-2", "ISBN");
    add("B00TESTASN", "AMAZON");
    b.finish();
    EXPECT_EQ(b.isbn, "9780306406157");
    EXPECT_EQ(b.asin, "B00TESTASN");
    record::book mobi;
    mobi.asin = "B00OTHERAS";
    // asin_fixed tells finish() to keep the value already set. This record has no identifier from
    // which it could be derived.
    mobi.asin_fixed = true;
    mobi.finish();
    EXPECT_EQ(mobi.asin, "B00OTHERAS");
}

TEST(RecordJson, EmptyRecordHasEveryKeyInOrder) {
    record::book b;
    b.format = "fb2";
    // The exact text pins the keys and their order, so a key that is added, moved or renamed fails
    // here. Absent values are null and absent lists are empty, yet cover is a full object even
    // when no cover is declared, unlike the parts for each format, which are null as a whole.
    EXPECT_EQ(json_of(b),
              "{\"schema\":1,\"format\":\"fb2\",\"drm\":false,\"title\":null,\"subtitle\":null,"
              "\"title_sort\":null,\"authors\":[],\"contributors\":[],\"series\":[],"
              "\"languages\":[],\"identifiers\":[],\"isbn\":null,\"asin\":null,"
              "\"publisher\":null,\"published\":null,\"modified\":null,\"dates\":[],"
              "\"description\":null,\"subjects\":[],\"keywords\":null,\"rights\":null,"
              "\"page_progression\":null,\"layout\":null,\"cover\":{\"declared\":false,"
              "\"source\":null,\"ref\":null,\"media_type\":null,\"type\":null,\"width\":null,"
              "\"height\":null},\"epub\":null,\"fb2\":null,"
              "\"mobi\":null,\"comic\":null,\"pdf\":null,\"container\":null,\"repairs\":[],"
              "\"truncated\":[]}");
}

TEST(RecordJson, EntriesAndNumbers) {
    record::book b;
    b.format = "epub";
    // 0xFF cannot occur in UTF-8. The writer must pass it through as it is, and must leave the
    // solidus without a backslash.
    b.title = "T\xFF/\xC3\xA9";
    b.add_contributor({"Ann", "Lee, Ann", {"aut"}, 1, "dc:creator", true});
    b.add_series({"Red Saga", "2.5", "series", std::nullopt, "collection"});
    b.add_series({"Calibre Saga", "4", std::nullopt, std::nullopt, "calibre:series"});
    // The index is not a number, so it tests that the written text is kept while number becomes
    // null.
    b.add_series({"Odd", "IV", std::nullopt, "Red Saga", "calibre:series"});
    b.add_language("pt-BR", "dc:language");
    b.add_date("2001", "publication", "dc:date", record::date_role::publication);
    b.epub = record::epub_part{"3.0", "uid"};
    // A record with parts for two formats is made only to reach both writers. The values follow
    // the order of the struct's members, which the expected JSON below repeats from version to
    // locale.
    b.mobi = record::mobi_part{6, false, true, "Full", std::nullopt, "EBOK", 65001, "en"};
    b.repairs.push_back("nested-root");
    b.finish();
    std::string j = json_of(b);
    EXPECT_NE(j.find("\"title\":\"T\xFF/\xC3\xA9\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"authors\":[\"Ann\"],\"contributors\":[{\"name\":\"Ann\",\"file_as\":"
                     "\"Lee, Ann\",\"roles\":[\"aut\"],\"display_seq\":1,\"source\":"
                     "\"dc:creator\"}]"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("{\"name\":\"Red Saga\",\"index\":\"2.5\",\"number\":2.5,\"type\":\"series\","
                     "\"parent\":null,\"source\":\"collection\"}"),
              std::string::npos)
        << j;
    // A whole number is written without a decimal part: 4, not 4.0.
    EXPECT_NE(j.find("\"index\":\"4\",\"number\":4,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"index\":\"IV\",\"number\":null,\"type\":null,\"parent\":\"Red Saga\""),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("\"languages\":[{\"tag\":\"pt-BR\",\"bcp47\":\"pt-BR\",\"iso639_2\":"
                     "\"por\",\"source\":\"dc:language\"}]"),
              std::string::npos)
        << j;
    // published repeats the whole date entry, with the iso form and precision worked out from the
    // raw text.
    EXPECT_NE(j.find("\"published\":{\"raw\":\"2001\",\"iso\":\"2001\",\"precision\":\"year\","
                     "\"event\":\"publication\",\"source\":\"dc:date\"}"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("\"epub\":{\"version\":\"3.0\",\"unique_identifier\":\"uid\"}"),
              std::string::npos);
    EXPECT_NE(j.find("\"mobi\":{\"version\":6,\"kf8\":false,\"hybrid\":true,\"full_name\":"
                     "\"Full\",\"updated_title\":null,\"cde_type\":\"EBOK\",\"text_encoding\":"
                     "65001,\"locale\":\"en\"}"),
              std::string::npos);
    // The closing brace is part of the text searched for, so these two lists must be the last
    // members.
    EXPECT_NE(j.find("\"repairs\":[\"nested-root\"],\"truncated\":[]}"), std::string::npos);
}

// Texts that need escapes come out as rapidjson's writer escapes them: every
// byte value, alone and between plain runs.
TEST(RecordJson, EscapesAsRapidjsonDoes) {
    std::string all;
    // Each byte value is followed by two plain letters, a quote and a backslash. This makes the
    // writer change between copying a plain run and escaping 256 times in one text.
    for (int c = 0; c < 256; ++c) {
        all += static_cast<char>(c);
        all += "ab\"\\";
    }
    std::vector<std::string> texts = {
        all, std::string("plain \xC3\xA9 text"), "\n", "x\x01", "\"\\", ""};
    // Every length up to a few words, with the byte to escape at every place.
    for (size_t len = 0; len <= 20; ++len) {
        texts.push_back(std::string(len, 'p'));
        // The byte replaces a letter, so the length stays len and both the place and the length
        // are tested. A text of n bytes gives 3n variants, and lengths 0 to 20 give 651 texts with
        // the plain ones.
        for (size_t at = 0; at < len; ++at)
            for (char c : {'"', '\\', '\x1F'}) {
                std::string t(len, 'p');
                t[at] = c;
                texts.push_back(t);
            }
    }
    for (const std::string &text : texts) {
        record::book b;
        b.format = "mobi";
        b.desc = record::description{text, "text", text};
        rapidjson::StringBuffer expected;
        rapidjson::Writer<rapidjson::StringBuffer> w(expected);
        // The length is passed because one text contains a zero byte, at which a C string would
        // end. By default the writer does not validate UTF-8, so stray high bytes come out
        // unchanged and can be compared too.
        w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        std::string quoted(expected.GetString(), expected.GetSize());
        // The search covers the object from its key to its closing brace, so extra or missing
        // bytes at the end of either string cannot go unnoticed.
        EXPECT_NE(json_of(b).find("\"description\":{\"raw\":" + quoted +
                                  ",\"format\":\"text\","
                                  "\"text\":" +
                                  quoted + "}"),
                  std::string::npos)
            << quoted;
    }
}

} // namespace
