// SPDX-License-Identifier: MIT
// The rename plan and its name template.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "test_util.h"

using testutil::last_error;
using testutil::take;
using testutil::temp_dir;

namespace {

// One element of the plan as read back from the JSON. rename starts as true, the opposite of what
// a plan must say, so an entry whose flag was not filled in stands out.
struct plan_entry {
    std::string from, to, to_name;
    bool rename = true;
};

using member = std::pair<std::string, std::string>;

// Quotes and escapes one string. Stopping at the zero byte that ends the buffer loses nothing,
// since the writer turns a zero byte in the input into an escape.
std::string json_string(const std::string &s) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
    return sb.GetString();
}

// A book object with string members, in the given order.
std::string object_json(const std::vector<member> &members) {
    // The opening brace is already in the text, so a length above 1 means that a member has been
    // written and a comma is due. Keys are not checked for duplicates.
    std::string out = "{";
    for (const auto &[key, value] : members) {
        if (out.size() > 1)
            out += ",";
        out += json_string(key) + ":" + json_string(value);
    }
    return out + "}";
}

// The elements must already be JSON. They are joined as they stand, so a plain path has to go
// through json_string first.
std::string array_json(const std::vector<std::string> &elements) {
    std::string out = "[";
    for (const auto &e : elements) {
        if (out.size() > 1)
            out += ",";
        out += e;
    }
    return out + "]";
}

// A failed plan becomes a marker that is not valid JSON. plan_entries then reports it together
// with the error message, with no null to handle there.
std::string run_plan(const std::string &files_json, const char *pattern = nullptr) {
    auto text = take(ebook_rename_plan(files_json.c_str(), pattern));
    return text ? *text : "<null>";
}

// Returns a marker when the member is absent or is not a string, so a comparison fails with a
// readable text. FindMember alone would give an iterator that must not be read at the end.
std::string member_text(const rapidjson::Value &obj, const char *key) {
    auto it = obj.FindMember(key);
    if (it == obj.MemberEnd() || !it->value.IsString())
        return "<missing>";
    return {it->value.GetString(), it->value.GetStringLength()};
}

// The plan's entries. Parsing validates UTF-8, so every test that looks at a
// plan also checks that the plan is valid UTF-8.
std::vector<plan_entry> plan_entries(const std::string &files_json, const char *pattern = nullptr) {
    std::string text = run_plan(files_json, pattern);
    rapidjson::Document doc;
    // Without this flag rapidjson accepts stray bytes in strings, and a name cut in the middle of
    // a letter would pass unnoticed.
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str());
    if (doc.HasParseError() || !doc.IsArray()) {
        // ASSERT macros need a function that returns void, so the fault is recorded by hand and an
        // empty list is returned. Callers must check the size before they index the result.
        ADD_FAILURE() << "not a valid plan: " << text << " (" << last_error() << ")";
        return {};
    }
    std::vector<plan_entry> out;
    for (const auto &e : doc.GetArray()) {
        // Exactly four members are allowed, so a new member in the plan fails here until this
        // reader is taught about it.
        EXPECT_TRUE(e.IsObject() && e.MemberCount() == 4) << text;
        plan_entry p;
        p.from = member_text(e, "from");
        p.to = member_text(e, "to");
        p.to_name = member_text(e, "to_name");
        auto r = e.FindMember("rename");
        // The flag must be present and false in each entry: the plan only proposes names.
        EXPECT_TRUE(r != e.MemberEnd() && r->value.IsFalse()) << text;
        p.rename = r != e.MemberEnd() && r->value.IsTrue();
        out.push_back(p);
    }
    return out;
}

std::vector<std::string> to_names(const std::string &files_json, const char *pattern = nullptr) {
    std::vector<std::string> names;
    for (const auto &e : plan_entries(files_json, pattern))
        names.push_back(e.to_name);
    return names;
}

// The proposed name of one book object without "path", extension removed.
std::string name_of(const std::vector<member> &book, const char *pattern = nullptr) {
    // The book has no path, so the plan gives it the default extension, which is checked and
    // removed below. A book with an ext member of its own does not fit this helper.
    auto names = to_names("[" + object_json(book) + "]", pattern);
    if (names.size() != 1) {
        ADD_FAILURE() << "expected one entry";
        return "<none>";
    }
    const std::string &n = names[0];
    // The length is tested first because n.size() - 5 is unsigned and would wrap to a huge offset
    // for a shorter name.
    if (n.size() < 5 || n.compare(n.size() - 5, 5, ".epub") != 0) {
        ADD_FAILURE() << "no .epub on " << n;
        return n;
    }
    return n.substr(0, n.size() - 5);
}

// With n equal to 0 the result is empty, which AnyTemplateGivesAValidName uses for some of its
// titles.
std::string repeat(const std::string &s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

const std::string e_acute = "\xC3\xA9";  // é, two bytes
const std::string euro = "\xE2\x82\xAC"; // €, three bytes

// ---- the name template ------------------------------------------------------

struct template_case {
    // The four values go into the book as author, series, series_index and title. A null pattern
    // is passed on as null and selects the default template.
    const char *author, *series, *idx, *title;
    const char *pattern;
    std::string name;
};

TEST(RenameTemplate, BuildsNamesFromTheTemplate) {
    // A segment between separators vanishes together with its separator when it has no value. The
    // number sign stays only before a number: 2 gives #2, but IV stands alone. Unknown
    // placeholders, also those that differ in case, expand to nothing. An opening brace without
    // its partner is dropped, while a lone closing brace is kept. A solidus or tab in the template
    // becomes an underscore, and runs of spaces shrink to one.
    const template_case cases[] = {
        // The default template.
        {"Ann Lee", "Tides", "2", "The Deep", nullptr, "Ann Lee - Tides #2 - The Deep"},
        {"Ann Lee", "", "", "The Deep", nullptr, "Ann Lee - The Deep"},
        {"Ann Lee", "Tides", "", "The Deep", nullptr, "Ann Lee - Tides - The Deep"},
        {"Ann Lee", "", "2", "The Deep", nullptr, "Ann Lee - #2 - The Deep"},
        {"Ann Lee", "Tides", "IV", "The Deep", nullptr, "Ann Lee - Tides IV - The Deep"},
        {"", "", "", "", nullptr, "Unknown - untitled"},
        {"Ann Lee", "Tides", "1.5", "Up/Down: Why?", nullptr,
         "Ann Lee - Tides #1.5 - Up_Down_ Why"},
        {"Ann Lee", "Tides", "2", "The Deep", "", "Ann Lee - Tides #2 - The Deep"},
        // Values made only of forbidden bytes and trimmed characters.
        {"???", "", "", "...", nullptr, "untitled - untitled"},
        {"Ann Lee", "__", "", "The Deep", nullptr, "Ann Lee - untitled - The Deep"},
        // Placeholders.
        {"A", "S", "7", "T", "Library", "Library"},
        {"A", "S", "7", "T", "{year}{Author}{}{ext}{title}", "T"},
        {"A", "S", "7", "T", "{series_index}", "7"},
        {"A", "S", "7", "T", "x{title", "xtitle"},
        {"A", "S", "7", "T", "a}b{title}", "a}bT"},
        {"A", "", "", "T", "{series}#{idx}", "untitled"},
        {"A", "S", "3", "T", "{series}#{idx}", "S#3"},
        {"A", "S", "3", "T", "{author}/{title}: x", "A_T_ x"},
        {"A", "", "", "T", "{title}\t{author}", "T_A"},
        // Segments and the series-number marker.
        {"Ann-Lee", "", "", "X -Y", "{author} - {title}", "Ann-Lee - X -Y"},
        {"A", "", "IV", "T", "{title} #{idx}", "T IV"},
        {"A", "", "5", "T", "{title} # {idx}", "T # 5"},
        {"A", "", "5", "T", "{title} #\t{idx}", "T #_5"},
        {"A", "", "", "T", "{title}  #  x", "T x"},
        {"A", "", "", "T", " - {title} - - {author} - ", "T - - A"},
        {"A", "", "", "T", "  {title}   {author}  ", "T A"},
        {"A", "", "", "T", "\t{title}\t - \t - {author}", "T - A"},
    };
    for (const auto &c : cases) {
        // A null pattern cannot be appended to a std::string, so the trace shows a marker in its
        // place.
        SCOPED_TRACE(std::string("pattern ") + (c.pattern ? c.pattern : "<null>") + ", title " +
                     c.title);
        EXPECT_EQ(name_of({{"author", c.author},
                           {"series", c.series},
                           {"series_index", c.idx},
                           {"title", c.title}},
                          c.pattern),
                  c.name);
    }
}

TEST(RenameTemplate, ValueIsCutToTheRoomLeftInTheExpansion) {
    // 765 bytes of separators leave two bytes for the title; the empty
    // segments vanish, so the cut title is the whole name.
    std::string pattern = repeat(" - ", 255) + "{title}";
    // The expansion therefore ends at 767 bytes: 765 and the two letters that still fit.
    EXPECT_EQ(name_of({{"title", "abcdef"}}, pattern.c_str()), "ab");
    // With one byte of room a two-byte letter does not fit at all.
    pattern = repeat(" - ", 255) + "x{title}";
    // The separators and the x take 766 bytes. The plain b after the accented letter would fit in
    // the one byte left, but a value ends where it is cut, and nothing behind that point moves up.
    EXPECT_EQ(name_of({{"title", e_acute + "bc"}}, pattern.c_str()), "x");
}

// ---- sanitising -------------------------------------------------------------

struct sanitize_case {
    // Used with the text as a book's title and, in the second test, as the template itself.
    std::string text;
    std::string name;
};

TEST(RenameSanitize, TitleBecomesASafeName) {
    // A run of forbidden characters becomes one underscore, but an underscore already in the text
    // is not part of the run, so an underscore next to a question mark gives two. Spaces and
    // underscores are trimmed at both ends and dots only at the end, which is why .hidden keeps
    // its dot. A name left with nothing becomes untitled. The byte 0x7F is not forbidden and
    // stays.
    const sanitize_case cases[] = {
        {"???", "untitled"},
        {"...", "untitled"},
        {"__", "untitled"},
        {" . _ ", "untitled"},
        {"a//b", "a_b"},
        {"a:*b", "a_b"},
        {"a\"<>|\\b", "a_b"},
        {"a_?b", "a__b"},
        {"a?_b", "a__b"},
        {"a\tb", "a_b"},
        {"a\x01\x1f"
         "b",
         "a_b"},
        {"  .hidden", ".hidden"},
        {"_x_", "x"},
        {"x. ", "x"},
        {"a\x7f"
         "b",
         "a\x7f"
         "b"},
        {"Caf" + e_acute, "Caf" + e_acute},
        {"a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"},
        {std::string(200, 'a'), std::string(180, 'a')},
        // The cut at 180 bytes would split the letter: it goes whole.
        {std::string(179, 'a') + e_acute, std::string(179, 'a')},
        {std::string(178, 'a') + euro, std::string(178, 'a')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The template holds the title alone, so the default author cannot hide what happens at
        // the start of the name.
        EXPECT_EQ(name_of({{"title", c.text}}, "{title}"), c.name);
    }
}

// Through the template's literal text, which only the final sanitising sees:
// this also reaches bytes that are not UTF-8, which the caller's list cannot
// carry.
TEST(RenameSanitize, TemplateTextBecomesASafeName) {
    // Broken sequences count like forbidden characters: two stray bytes and a colon form one run
    // and give one underscore, which is then trimmed if it stands at an end. In the last case 181
    // bytes are cut to 180, leaving a lone lead byte behind the space. Trimming sees that byte and
    // not the space, and removing the byte afterwards leaves 179 bytes that end in a space.
    const sanitize_case cases[] = {
        {"a\xFF\xFE:b", "a_b"},
        {"\xC3", "untitled"},
        {"x\xE2\x82", "x"},
        {"\xC0\xAFx", "x"}, // overlong form of '/'
        {"a\xED\xA0\x80"
         "b",
         "a_b"},                    // surrogate
        {"\xF4\x90\x80\x80z", "z"}, // beyond U+10FFFF
        {"Caf\xE9", "Caf"},         // Latin-1
        {"\xE9t\xE9", "t"},
        {"\x80\x80\x80\x80\x80x", "x"}, // stray continuation bytes
        {"a" + euro + "b", "a" + euro + "b"},
        // Trimming runs before the broken end goes: a space before the cut
        // character stays.
        {std::string(178, 'a') + " " + e_acute, std::string(178, 'a') + " "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The book is empty and the templates contain no placeholder, so the name consists of the
        // literal text only. It travels as a C string, so a case must not contain a zero byte.
        EXPECT_EQ(name_of({}, c.text.c_str()), c.name);
    }
}

TEST(RenameSanitize, NameIsNeverEmpty) {
    // Blanks before a letter cut at the 180-byte limit leave nothing; the
    // title still counts as present and becomes "untitled".
    EXPECT_EQ(name_of({{"title", std::string(179, ' ') + e_acute}}), "Unknown - untitled");
}

TEST(RenameSanitize, IndexKeepsSixtyThreeBytes) {
    std::string digits;
    for (int i = 0; i < 100; ++i)
        digits += static_cast<char>('0' + i % 10);
    // 63 bytes are far below the 180 allowed for a name, so it is the index field that does the
    // cutting here.
    EXPECT_EQ(name_of({{"series_index", digits}}, "{idx}"), digits.substr(0, 63));
}

// ---- base name and extension ------------------------------------------------

struct path_case {
    std::string path; // below the temporary directory, which holds no such file
    std::string ext;  // the extension of a string element (no default)
};

TEST(RenamePaths, ExtensionComesFromTheLastComponent) {
    temp_dir d;
    // Only a dot after the first character of the last component starts an extension. So .hidden
    // has none, while ..x has .x from its second dot. A dot in a directory's name is not looked
    // at, and a final dot alone counts as an extension.
    const path_case cases[] = {
        {"/lib/a/Deep.EPUB", ".EPUB"},
        {"/a/b.tar.gz", ".gz"},
        {"/a/.hidden", ""},
        {"/a/noext", ""},
        {"/dir/", ""},
        {"/a.b/c", ""},
        {"/a/name.", "."},
        {"/a/..x", ".x"},
    };
    for (const auto &c : cases) {
        std::string path = d.path() + c.path;
        SCOPED_TRACE(path);
        // Keeps the solidus, so joining it with the new name gives the target path. For a path
        // that ends in a solidus this is the whole path.
        std::string dir = path.substr(0, path.rfind('/') + 1);
        // A string element keeps the path's own extension, or none.
        auto s = plan_entries(array_json({json_string(path)}));
        // Checked before s[0] is read, because plan_entries returns an empty list after a fault.
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].from, path);
        EXPECT_EQ(s[0].to_name, "Unknown - untitled" + c.ext);
        EXPECT_EQ(s[0].to, dir + s[0].to_name);
        // An object falls back to .epub.
        auto o = plan_entries(array_json({object_json({{"path", path}})}));
        ASSERT_EQ(o.size(), 1u);
        EXPECT_EQ(o[0].from, path);
        // Only a missing extension falls back. The single dot of name. counts as one and stays.
        EXPECT_EQ(o[0].to_name, "Unknown - untitled" + (c.ext.empty() ? ".epub" : c.ext));
        EXPECT_EQ(o[0].to, dir + o[0].to_name);
    }
}

TEST(RenamePaths, PathWithoutSolidusGivesToEqualToName) {
    // The first element is a string that names no readable file, the second an object. Neither
    // path has a directory part, so to must be the bare name without a leading solidus.
    auto p = plan_entries(R"(["qe-no-such-book.epub",{"path":"b.fb2","title":"T"}])");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].to, "Unknown - untitled.epub");
    EXPECT_EQ(p[0].to, p[0].to_name);
    EXPECT_EQ(p[1].to, "Unknown - T.fb2");
}

TEST(RenamePaths, OutputTextIsCompactAndEscaped) {
    EXPECT_EQ(run_plan(R"([{"path":"/books/a.epub","author":"Ann","title":"T"}])"),
              R"([{"from":"/books/a.epub","to":"/books/Ann - T.epub","to_name":"Ann - T.epub",)"
              R"("rename":false}])");
    // The directory is carried over byte for byte, with its quote, backslash and control
    // characters. Only the new name is cleaned, and the JSON writer escapes what needs it.
    EXPECT_EQ(run_plan(R"([{"path":"q\"b\\c\n\u0001/d.epub"}])"),
              R"([{"from":"q\"b\\c\n\u0001/d.epub","to":"q\"b\\c\n\u0001/Unknown - untitled.epub",)"
              R"("to_name":"Unknown - untitled.epub","rename":false}])");
    // Letters outside ASCII are written as their UTF-8 bytes, not as escapes.
    EXPECT_EQ(run_plan("[{\"path\":\"/b\xC3\xA9/x.epub\"}]"),
              "[{\"from\":\"/b\xC3\xA9/x.epub\",\"to\":\"/b\xC3\xA9/Unknown - untitled.epub\","
              "\"to_name\":\"Unknown - untitled.epub\",\"rename\":false}]");
}

// ---- string elements --------------------------------------------------------

TEST(RenameBooks, UnreadableBookGetsDefaultNames) {
    temp_dir d;
    std::string missing = d.path() + "/gone.mobi";
    std::string text = d.write("notes.txt", "hello");
    // An old message is put in the slot first, so the check below shows that the plan replaced it.
    eb_set_error("stale");
    // Both reads fail in different ways and neither stops the plan. The order matters for the
    // message: the text file comes second, so its error is the one left.
    auto p = plan_entries(array_json({json_string(missing), json_string(text)}));
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].from, missing);
    EXPECT_EQ(p[0].to, d.path() + "/Unknown - untitled.mobi");
    EXPECT_EQ(p[1].from, text);
    EXPECT_EQ(p[1].to, d.path() + "/Unknown - untitled.txt");
    // The slot keeps what the last book left.
    EXPECT_EQ(last_error(), "unsupported ebook format: " + text);

    // Objects read no file, so the last string element's message stays.
    plan_entries(array_json({json_string(missing), "{}"}));
    EXPECT_EQ(last_error(), "cannot open file: " + missing + " (No such file or directory)");
}

// A FictionBook document by Ann Lee, second of the series Tides.
std::string fb2_book(const std::string &title, const std::string &extra = "") {
    // The title is inserted as raw XML, so an ampersand or less-than sign in it would be markup.
    // extra goes into the body. The declaration says utf-8 even when a test passes other bytes.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook><description><title-info>"
           "<author><first-name>Ann</first-name><last-name>Lee</last-name></author><book-title>" +
           title +
           "</book-title><sequence name=\"Tides\" number=\"2\"/><lang>en</lang></title-info>"
           "</description><body>" +
           extra + "</body></FictionBook>";
}

TEST(RenameBooks, ReadableBookIsNamedFromItsMetadata) {
    temp_dir d;
    std::string book = d.write("b.fb2", fb2_book("Up/Down: Why?"));
    // Bytes that are not UTF-8 (here Latin-1) are still the book's title.
    std::string latin1 = d.write("l.FB2", fb2_book("Caf\xE9 Noir"));
    // The element in the body marks the book as protected, although its title and author are as
    // readable as those of the first book.
    std::string locked = d.write("x.fb2", fb2_book("Locked", "<encrypted/>"));
    // The protected book must come last, because the final check expects its message in the slot
    // and the books are read in this order.
    auto p =
        plan_entries(array_json({json_string(book), json_string(latin1), json_string(locked)}));
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].from, book);
    // The solidus and the colon each become an underscore, the space after the colon stays, and
    // the question mark at the end turns into an underscore that is trimmed.
    EXPECT_EQ(p[0].to, d.path() + "/Ann Lee - Tides #2 - Up_Down_ Why.fb2");
    // The Latin-1 byte is no valid UTF-8 and gives one underscore. The extension keeps its
    // capitals.
    EXPECT_EQ(p[1].to_name, "Ann Lee - Tides #2 - Caf_ Noir.FB2");
    // A protected book is rendered without its metadata.
    EXPECT_EQ(p[2].to_name, "Unknown - untitled.fb2");
    EXPECT_EQ(last_error(), "DRM/encrypted FB2 detected; will not decrypt");
}

TEST(RenameBooks, ObjectsOnlyLeaveTheSlotEmpty) {
    eb_set_error("stale");
    EXPECT_EQ(to_names("[{}]"), std::vector<std::string>{"Unknown - untitled.epub"});
    // The exported call clears the old message although no book is read. eb_rename_plan_impl does
    // not, as ImplementationLeavesTheSlotAlone checks.
    EXPECT_EQ(last_error(), "");
}

// ---- object elements --------------------------------------------------------

struct object_case {
    // One list element with its expected entry. The case's from is what the plan reports as the
    // source even when the element has no path.
    const char *element;
    std::string from, to, to_name;
};

TEST(RenameObjects, MembersAndDefaults) {
    // Without a usable path, from is made of the title, or the word file, and the extension. A
    // solidus in such a title then acts as a directory, so Up/Down gives a target below Up. The
    // path's own extension beats ext, and series_index beats idx unless it is blank. Of two equal
    // keys the first counts, keys are compared with their case, and values that are not strings
    // are ignored: the index 2 written as a number leaves no number in the name. An ext with a
    // solidus is cleaned like a name.
    const object_case cases[] = {
        {"{}", "file.epub", "Unknown - untitled.epub", "Unknown - untitled.epub"},
        {R"({"title":"The Deep"})", "The Deep.epub", "Unknown - The Deep.epub",
         "Unknown - The Deep.epub"},
        {R"({"title":"Up/Down"})", "Up/Down.epub", "Up/Unknown - Up_Down.epub",
         "Unknown - Up_Down.epub"},
        {R"({"author":"A","series":"S","series_index":2,"title":"T"})", "T.epub", "A - S - T.epub",
         "A - S - T.epub"},
        {R"({"author":"A","series":"S","series_index":"","idx":"3","title":"T"})", "T.epub",
         "A - S #3 - T.epub", "A - S #3 - T.epub"},
        {R"({"idx":"4","series_index":"5","series":"S"})", "file.epub",
         "Unknown - S #5 - untitled.epub", "Unknown - S #5 - untitled.epub"},
        {R"({"path":"a.fb2","ext":".epub"})", "a.fb2", "Unknown - untitled.fb2",
         "Unknown - untitled.fb2"},
        {R"({"ext":"azw3"})", "fileazw3", "Unknown - untitledazw3", "Unknown - untitledazw3"},
        {R"({"path":"d/noext","ext":"x/y"})", "d/noext", "d/Unknown - untitledx_y",
         "Unknown - untitledx_y"},
        {R"({"ext":"/../../etc"})", "file_.._.._etc", "Unknown - untitled_.._.._etc",
         "Unknown - untitled_.._.._etc"},
        {R"({"title":"A","title":"B"})", "A.epub", "Unknown - A.epub", "Unknown - A.epub"},
        {R"({"Title":"X","TITLE":"Y","author":null,"series":7,"title":false})", "file.epub",
         "Unknown - untitled.epub", "Unknown - untitled.epub"},
        {R"({"path":5,"title":"T"})", "T.epub", "Unknown - T.epub", "Unknown - T.epub"},
        {R"({"path":"","title":"T"})", "T.epub", "Unknown - T.epub", "Unknown - T.epub"},
        {R"({"path":"shelf/","title":"T"})", "shelf/", "shelf/Unknown - T.epub",
         "Unknown - T.epub"},
        {R"({"path":"/x/b.mobi","error":"cannot open file"})", "/x/b.mobi",
         "/x/Unknown - untitled.mobi", "Unknown - untitled.mobi"},
        {R"({"path":"/x/b.mobi","drm":false,"format":"mobi","title":"T","author":"A",)"
         R"("language":"en","series":"S","series_index":"1","has_cover":true,"asin":"B0"})",
         "/x/b.mobi", "/x/A - S #1 - T.mobi", "A - S #1 - T.mobi"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.element);
        auto p = plan_entries(std::string("[") + c.element + "]");
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].from, c.from);
        EXPECT_EQ(p[0].to, c.to);
        EXPECT_EQ(p[0].to_name, c.to_name);
    }
}

TEST(RenameObjects, OtherElementsAreSkipped) {
    EXPECT_EQ(run_plan("[]"), "[]");
    // Nested arrays are not searched, so the object inside one gives no entry.
    EXPECT_EQ(run_plan("[1,false,null,[[]],2.5,[{}]]"), "[]");
    // The two objects keep their order, and the skipped elements leave no gap or placeholder
    // between them.
    auto p = plan_entries(R"([1,{"title":"A"},true,null,[],{"title":"B"},-0.5])");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].to_name, "Unknown - A.epub");
    EXPECT_EQ(p[1].to_name, "Unknown - B.epub");
}

// ---- failures ---------------------------------------------------------------

struct failure_case {
    std::string files_json;
    const char *message;
};

TEST(RenameFailures, BadListsFailTheWholePlan) {
    // Text that does not parse and valid JSON of the wrong type have different messages. Parsing
    // is strict: comments, a trailing comma, NaN, a byte order mark or a second value after the
    // list are refused, and one fault fails the whole plan.
    const failure_case cases[] = {
        {"", "invalid files_json"},
        {"[1,]", "invalid files_json"},
        {"[] /* c */", "invalid files_json"},
        {"// c\n[]", "invalid files_json"},
        {"\xEF\xBB\xBF[]", "invalid files_json"},
        {"[NaN]", "invalid files_json"},
        {"[Infinity]", "invalid files_json"},
        // Bytes that are not UTF-8 inside strings are read as the scan writes
        // them (RenameOfScan in test_hostile_books); outside strings they
        // stay a fault.
        {"[\xFF]", "invalid files_json"},
        {"[\"a\"\xC3\xA9]", "invalid files_json"},
        {"[\"a\"", "invalid files_json"},
        {"[] []", "invalid files_json"},
        {"{}", "files_json must be a JSON array"},
        {"\"a.epub\"", "files_json must be a JSON array"},
        {"42", "files_json must be a JSON array"},
        {"null", "files_json must be a JSON array"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.files_json);
        // Set again for each case, so a message left by the case before cannot satisfy the check.
        eb_set_error("stale");
        EXPECT_EQ(ebook_rename_plan(c.files_json.c_str(), nullptr), nullptr);
        EXPECT_EQ(last_error(), c.message);
    }
    eb_set_error("stale");
    EXPECT_EQ(ebook_rename_plan(nullptr, "{title}"), nullptr);
    // A null list has a message of its own and is not treated as text that fails to parse.
    EXPECT_EQ(last_error(), "NULL files_json");
}

TEST(RenameFailures, DeepNestingIsSkippedNotACrash) {
    // Parsing this by recursion would take a call for each of the 100001 levels and could exhaust
    // the stack. The nested value is an array and so is skipped, and the object after it must
    // still be planned.
    std::string deep = "[" + std::string(100000, '[') + std::string(100000, ']') + ",{}]";
    EXPECT_EQ(to_names(deep), std::vector<std::string>{"Unknown - untitled.epub"});
}

TEST(RenameFailures, ImplementationLeavesTheSlotAlone) {
    eb_set_error("stale");
    // Calls the function behind the exported one directly. Its text is released through take as
    // well.
    auto text = take(eb_rename_plan_impl("[]", nullptr));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "[]");
    EXPECT_EQ(last_error(), "stale");
}

// ---- collisions -------------------------------------------------------------

struct collision_case {
    // The elements are JSON texts, and to_names lists the expected names in the same order.
    const char *name;
    std::vector<std::string> elements;
    const char *pattern;
    std::vector<std::string> to_names;
};

TEST(RenameCollisions, LaterBooksGetTheLowestFreeNumber) {
    // A suffix is added to the book's own stem: a third book titled X (2) becomes X (2) (2), not X
    // (3). The extension is part of the comparison, with its case, but the directory is not, so
    // equal names in two directories still get numbers. Titles with a bracket before the closing
    // quote need the raw string delimiter j, because that pair would end a plain raw string.
    const collision_case cases[] = {
        {"fixed template",
         {"{}", "{}", "{}"},
         "Same",
         {"Same.epub", "Same (2).epub", "Same (3).epub"}},
        {"built suffix",
         {R"({"title":"X"})", R"({"title":"X"})", R"j({"title":"X (2)"})j"},
         "{title}",
         {"X.epub", "X (2).epub", "X (2) (2).epub"}},
        {"taken number skipped",
         {R"j({"title":"X (2)"})j", R"({"title":"X"})", R"({"title":"X"})"},
         "{title}",
         {"X (2).epub", "X.epub", "X (3).epub"}},
        {"extensions differ",
         {R"({"path":"a/b.epub"})", R"({"path":"c/b.mobi"})", R"({"path":"d/b.EPUB"})"},
         nullptr,
         {"Unknown - untitled.epub", "Unknown - untitled.mobi", "Unknown - untitled.EPUB"}},
        {"across directories",
         {R"({"path":"d1/x.epub","author":"A","title":"T"})",
          R"({"path":"d2/y.epub","author":"A","title":"T"})"},
         nullptr,
         {"A - T.epub", "A - T (2).epub"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_names(array_json(c.elements), c.pattern), c.to_names);
    }
}

TEST(RenameCollisions, LongStemIsShortenedToFitTheSuffix) {
    struct long_case {
        std::string stem, second, tenth;
    };
    // The stem and its suffix share 180 bytes. The suffix for 2 takes four and leaves 176, the one
    // for 10 takes five and leaves 175. In three-byte letters both leave room for 58, which is 174
    // bytes. In two-byte letters they leave room for 88 and 87.
    const long_case cases[] = {
        {std::string(180, 'a'), std::string(176, 'a') + " (2)", std::string(175, 'a') + " (10)"},
        {std::string(176, 'a'), std::string(176, 'a') + " (2)", std::string(175, 'a') + " (10)"},
        {repeat(euro, 60), repeat(euro, 58) + " (2)", repeat(euro, 58) + " (10)"},
        {repeat(e_acute, 90), repeat(e_acute, 88) + " (2)", repeat(e_acute, 87) + " (10)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stem);
        // Ten equal books are the fewest that reach a suffix with two digits.
        std::vector<std::string> books(10, object_json({{"title", c.stem}}));
        auto names = to_names(array_json(books), "{title}");
        ASSERT_EQ(names.size(), 10u);
        // The first book keeps its full stem. Only a book that needs a number is shortened.
        EXPECT_EQ(names[0], c.stem + ".epub");
        EXPECT_EQ(names[1], c.second + ".epub");
        EXPECT_EQ(names[9], c.tenth + ".epub");
        for (const auto &n : names)
            EXPECT_LE(n.size(), 180u + 5u);
    }
}

// The numbering rule in its plain form: compare with every earlier book and
// start over after each suffix tried.
std::vector<std::string> numbered_by_rescanning(const std::vector<member> &books) {
    // The pair type is reused here: first is the stem and second the extension. This model does
    // not shorten long stems, so it may only be compared with the plan for names well below 180
    // bytes.
    std::vector<member> done;
    for (const auto &[stem, ext] : books) {
        std::string name = stem;
        // The loop ends because each turn tries a new name and only the finite list of earlier
        // books can hold a name back.
        for (int counter = 2;; ++counter) {
            bool taken = false;
            for (const auto &[n, e] : done)
                taken = taken || (n == name && e == ext);
            if (!taken)
                break;
            // Built from the original stem each time, so suffixes do not pile up while free
            // numbers are sought.
            name = stem + " (" + std::to_string(counter) + ")";
        }
        done.emplace_back(name, ext);
    }
    std::vector<std::string> out;
    for (const auto &[n, e] : done)
        out.push_back(n + e);
    return out;
}

// Gives each book its title and extension in an object, so no file is needed, and a template of
// the title alone makes the stem equal to the title.
std::vector<std::string> plan_names(const std::vector<member> &books) {
    std::vector<std::string> elements;
    for (const auto &[title, ext] : books)
        elements.push_back(object_json({{"title", title}, {"ext", ext}}));
    return to_names(array_json(elements), "{title}");
}

TEST(RenameCollisions, MatchesTheRescanningRuleOnMixedNames) {
    // Several stems look like numbered forms of others. A name that the plan builds for X can then
    // already be taken by a book titled X (2), and the other way round, which a plain counter for
    // each title would miss.
    const char *stems[] = {"X", "X (2)", "X (3)", "X (2) (2)", "Y", "Y (2)", "X (4)", "X (2) (3)"};
    const char *exts[] = {".epub", ".EPUB", ".mobi"};
    std::vector<member> books;
    // The fixed seed gives the same 600 books in each run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int i = 0; i < 600; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so they are shifted away
        // before the remainders pick a stem and an extension.
        uint32_t r = seed >> 8;
        books.emplace_back(stems[r % 8], exts[(r / 8) % 3]);
    }
    EXPECT_EQ(plan_names(books), numbered_by_rescanning(books));
}

TEST(RenameCollisions, ManyEqualNames) {
    // The model is costly for equal names: the book at place k tries about k names against k
    // earlier ones. For 300 books that is about nine million comparisons. For the 2000 below it
    // would be billions, so the expected names are written out directly there.
    std::vector<member> few(300, {"N", ".epub"});
    EXPECT_EQ(plan_names(few), numbered_by_rescanning(few));
    // For one name alone the rule numbers the books 2, 3, 4 and so on.
    std::vector<member> many(2000, {"N", ".epub"});
    std::vector<std::string> expected = {"N.epub"};
    for (int n = 2; n <= 2000; ++n)
        expected.push_back("N (" + std::to_string(n) + ").epub");
    EXPECT_EQ(plan_names(many), expected);
}

// ---- names and paths in any bytes -------------------------------------------

TEST(RenameLimits, LongPathIsKeptWhole) {
    // 601 bytes of two-byte letters: a cut at 511 bytes would split one.
    std::string dir = "/" + repeat(e_acute, 300);
    std::string path = dir + "/b.epub";
    // The path reaches the plan by two routes, as an object's member and as a string element whose
    // file is missing, and both must keep its 608 bytes.
    for (const std::string &element : {object_json({{"path", path}}), json_string(path)}) {
        SCOPED_TRACE(element.substr(0, 20));
        auto p = plan_entries("[" + element + "]");
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].from, path);
        EXPECT_EQ(p[0].to, dir + "/Unknown - untitled.epub");
    }
}

TEST(RenameLimits, FieldsAreCutOnCharacterBoundaries) {
    // A 255-byte title field holds 127 two-byte letters; the path made from it
    // stays valid.
    auto p = plan_entries(array_json({object_json({{"title", repeat(e_acute, 200)}})}), "{title}");
    ASSERT_EQ(p.size(), 1u);
    // The two limits act one after the other. The field holds 127 letters, or 254 bytes, and from
    // shows that length, while to_name is cut again to 90 letters, or 180 bytes.
    EXPECT_EQ(p[0].from, repeat(e_acute, 127) + ".epub");
    EXPECT_EQ(p[0].to_name, repeat(e_acute, 90) + ".epub");

    // 1 + 89 * 2 = 179 bytes fit in the 180-byte name; the 90th letter does not.
    EXPECT_EQ(name_of({{"title", "x" + repeat(e_acute, 200)}}, "{title}"),
              "x" + repeat(e_acute, 89));

    // The 31-byte extension field, from "ext" and from a path.
    std::string long_ext = ".x" + repeat(e_acute, 20);
    // The dot, the x and 14 letters take 30 bytes; one more letter would need 32.
    std::string cut_ext = ".x" + repeat(e_acute, 14);
    temp_dir d;
    std::string missing = d.path() + "/b" + long_ext;
    auto q = plan_entries(array_json({object_json({{"ext", long_ext}}), json_string(missing)}));
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].to_name, "Unknown - untitled" + cut_ext);
    // Both cut extensions are equal, so the second book is numbered.
    EXPECT_EQ(q[1].to_name, "Unknown - untitled (2)" + cut_ext);
    // from is the path as given, with its full extension. The cut applies only to the new name.
    EXPECT_EQ(q[1].from, missing);

    // A 63-byte index field of two-byte letters holds 31 of them.
    EXPECT_EQ(name_of({{"series_index", repeat(e_acute, 40)}}, "{idx}"), repeat(e_acute, 31));
}

// Takes an unsigned char so that bytes from 0x80 up do not turn negative in the range test. Bytes
// of multi-byte letters are not forbidden.
bool forbidden(unsigned char c) {
    return (c >= 0x01 && c <= 0x1F) || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' ||
           c == '>' || c == '?' || c == '\\' || c == '|';
}

TEST(RenameLimits, AnyTemplateGivesAValidName) {
    // Templates of random bytes (not UTF-8 as a rule) around placeholders,
    // for titles of valid multi-byte text: every name is a non-empty valid
    // UTF-8 component of at most 180 bytes.
    const std::string pieces[] = {"{title}", "{author}", "{idx}", " - ", "#", " ", e_acute,
                                  euro,      "/",        "\t",    "{",   "}", "."};
    // A fixed seed again: the 300 templates are the same in each run, and the trace shows the one
    // that failed.
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 300; ++round) {
        std::string pattern;
        size_t parts = 1 + next() % 40;
        for (size_t i = 0; i < parts; ++i) {
            // About one part in three is a random byte from 1 to 255. Zero is left out because the
            // template is passed as a C string and would end there.
            if (next() % 3 == 0)
                pattern += static_cast<char>(1 + next() % 255);
            else
                pattern += pieces[next() % (sizeof pieces / sizeof pieces[0])];
        }
        // Each repeat adds six bytes, so a title has up to 354 bytes. That is beyond both the
        // 255-byte field and the 180-byte name, and the cuts fall at many places within letters.
        std::string title = repeat(euro + "a" + e_acute, next() % 60);
        std::vector<member> book = {{"title", title}, {"author", "A " + e_acute}, {"idx", "2"}};
        SCOPED_TRACE(pattern);
        std::string name = name_of(book, pattern.c_str()); // parsed with UTF-8 validation
        EXPECT_FALSE(name.empty());
        EXPECT_LE(name.size(), 180u);
        // The loop variable is unsigned for the same reason as the parameter of forbidden, and
        // also prints as a byte value from 0 to 255.
        for (unsigned char c : name)
            EXPECT_FALSE(forbidden(c)) << int(c);
    }
}

// ---- a scan handed over unchanged -------------------------------------------

std::vector<std::string> scan_paths(const std::string &scan) {
    // A scan that does not parse gives an empty list, which the caller's check of the count then
    // reports with the scan's text.
    rapidjson::Document doc;
    doc.Parse(scan.c_str());
    std::vector<std::string> paths;
    if (doc.HasParseError() || !doc.IsArray())
        return paths;
    for (const auto &e : doc.GetArray())
        paths.push_back(member_text(e, "path"));
    return paths;
}

TEST(RenameScan, ScanResultIsAValidList) {
    temp_dir d;
    // Four of these have a book's extension, one of them in capitals, and with the readable book
    // below they make five. The text file must not be listed.
    for (const char *name : {"one.epub", "two.epub", "three.fb2", "Four.MOBI", "skip.txt"})
        d.write(name, "not a book");
    std::string book = d.write("five.fb2", fb2_book("The Deep"));
    auto scan = take(ebook_scan_dir(d.path().c_str()));
    ASSERT_TRUE(scan);
    auto paths = scan_paths(*scan);
    ASSERT_EQ(paths.size(), 5u) << *scan;

    // The readable book is named from its metadata; unreadable books keep
    // their extension and get the default names, numbered per extension in
    // scan order.
    std::map<std::string, int> seen;
    std::vector<plan_entry> expected;
    for (const auto &path : paths) {
        std::string ext = path.substr(path.rfind('.'));
        std::string name = "Ann Lee - Tides #2 - The Deep";
        if (path != book) {
            // Counted for each extension as written. The two .epub files give a plain name and one
            // with (2), while the unreadable .fb2 file needs no number, because the readable one
            // has a different name.
            int n = ++seen[ext];
            name = "Unknown - untitled" + (n > 1 ? " (" + std::to_string(n) + ")" : "");
        }
        expected.push_back({path, d.path() + "/" + name + ext, name + ext, false});
    }
    // The scan's text goes in unchanged, with the extra members that its entries carry; the plan
    // must pass over those.
    auto planned = plan_entries(*scan);
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(planned.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(planned[i].from, expected[i].from);
        EXPECT_EQ(planned[i].to, expected[i].to);
        EXPECT_EQ(planned[i].to_name, expected[i].to_name);
    }

    // The same files listed as paths are read again and planned alike.
    std::vector<std::string> strings;
    for (const auto &path : paths)
        strings.push_back(json_string(path));
    // Compared as whole texts, so both ways of listing the books must agree in order, numbering
    // and escapes and not only in the names.
    EXPECT_EQ(run_plan(array_json(strings)), run_plan(*scan));
}

} // namespace
