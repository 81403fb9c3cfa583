// SPDX-License-Identifier: MIT
// The full record of a comic from its ComicInfo.xml:
//
//   Title, Publisher            title, publisher
//   Series, Number              a series entry (its index)
//   Count, Volume, Imprint,     the comic part
//   Web, Manga, AgeRating,
//   PageCount
//   Summary                     description
//   Year, Month, Day            the publication date, with only the parts given
//   Writer ... Translator       contributors (comma-separated lists), each with
//                               a MARC-like role (see k_roles)
//   Genre, Tags                 subjects (comma-separated); Tags as keywords
//   LanguageISO                 a language
//   GTIN                        an identifier: an ISBN (its check digit
//                               tested) when it has the form of one, else "gtin"
//   Pages/Page Type=FrontCover  the cover page's index among the images
#include "eb_normalise.h"
#include "eb_record_readers.h"
#include "eb_xml_tree.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace quelvant {
namespace {

using node_id = size_t;
constexpr node_id none = xml_tree::npos;

struct role_field {
    const char *element;
    const char *role;
};

// MARC relator codes where one fits; Penciller, Inker and Letterer have none
// of their own and get codes in the same style.
constexpr std::array<role_field, 8> k_roles{{{"Writer", "aut"},
                                             {"Penciller", "art"},
                                             {"Inker", "ink"},
                                             {"Colorist", "clr"},
                                             {"Letterer", "ltr"},
                                             {"CoverArtist", "cov"},
                                             {"Editor", "edt"},
                                             {"Translator", "trl"}}};

std::string field(const xml_tree &t, node_id root, std::string_view name) {
    node_id c = t.child(root, name);
    return c == none ? std::string() : norm::collapse_line(t.text(c));
}

std::string source_of(std::string_view element) {
    return "ComicInfo/" + std::string(element);
}

std::optional<long> whole_number(std::string_view text) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

void add_people(record::book &b, const xml_tree &t, node_id root) {
    for (const role_field &r : k_roles)
        for (std::string &name : norm::split_list(field(t, root, r.element), ",")) {
            record::contributor c;
            c.name = std::move(name);
            c.roles = {r.role};
            c.source = source_of(r.element);
            c.creator = true;
            b.add_contributor(std::move(c));
        }
}

// "YYYY", "YYYY-MM" or "YYYY-MM-DD" from the parts given, each only with
// the ones before it.
void add_published(record::book &b, const xml_tree &t, node_id root) {
    std::optional<long> year = whole_number(field(t, root, "Year"));
    if (!year || *year < 1 || *year > 9999)
        return;
    char text[16];
    int n = std::snprintf(text, sizeof text, "%04ld", *year);
    std::optional<long> month = whole_number(field(t, root, "Month"));
    if (month && *month >= 1 && *month <= 12) {
        n += std::snprintf(text + n, sizeof text - n, "-%02ld", *month);
        std::optional<long> day = whole_number(field(t, root, "Day"));
        if (day && *day >= 1 && *day <= 31)
            std::snprintf(text + n, sizeof text - n, "-%02ld", *day);
    }
    b.add_date(text, "publication", "ComicInfo/Year", record::date_role::publication);
}

void add_gtin(record::book &b, std::string_view raw) {
    std::string digits = norm::isbn_digits(raw);
    bool isbn_form =
        digits.size() == 10 ||
        (digits.size() == 13 && (digits.starts_with("978") || digits.starts_with("979")));
    record::identifier id;
    id.raw = std::string(raw);
    id.source = "ComicInfo/GTIN";
    if (isbn_form) {
        id.scheme = "isbn";
        id.value = digits;
        id.valid = norm::isbn_valid(digits);
    } else {
        id.scheme = "gtin";
        id.value = digits.empty() ? std::string(raw) : digits;
    }
    b.add_identifier(std::move(id));
}

void add_subjects(record::book &b, const xml_tree &t, node_id root) {
    for (const char *element : {"Genre", "Tags"})
        for (const std::string &s : norm::split_list(field(t, root, element), ","))
            b.add_subject(s, std::nullopt, std::nullopt, source_of(element));
    b.set_line(b.keywords, "keywords", field(t, root, "Tags"));
}

void fill_comic_part(record::book &b, const xml_tree &t, node_id root) {
    record::comic_part &c = b.comic ? *b.comic : b.comic.emplace();
    c.comic_info = true;
    c.page_count = whole_number(field(t, root, "PageCount"));
    c.series_count = b.line("comic", field(t, root, "Count"));
    c.volume = b.line("comic", field(t, root, "Volume"));
    c.imprint = b.line("comic", field(t, root, "Imprint"));
    c.manga = b.line("comic", field(t, root, "Manga"));
    c.age_rating = b.line("comic", field(t, root, "AgeRating"));
    c.web = b.line("comic", field(t, root, "Web"));
    if (c.manga == "YesAndRightToLeft")
        b.page_progression = "rtl";
}

std::optional<size_t> front_cover(const xml_tree &t, node_id root) {
    node_id pages = t.child(root, "Pages");
    if (pages == none)
        return std::nullopt;
    for (node_id page : t.children(pages, "Page"))
        if (t.attr(page, "Type") == "FrontCover")
            if (std::optional<std::string> image = t.attr(page, "Image"))
                if (std::optional<long> n = whole_number(*image))
                    return static_cast<size_t>(*n);
    return std::nullopt;
}

} // namespace

std::optional<size_t> comicinfo_record(record::book &b, std::string_view xml) {
    xml_tree t(xml);
    node_id root = t.child(0, "ComicInfo");
    if (root == none)
        return std::nullopt;
    b.set_line(b.title, "title", field(t, root, "Title"));
    if (std::string series = field(t, root, "Series"); !series.empty()) {
        std::string number = field(t, root, "Number");
        b.add_series({series, number.empty() ? std::nullopt : record::opt_text(number), "series",
                      std::nullopt, "ComicInfo/Series"});
    }
    b.set_description(field(t, root, "Summary"), record::description_form::markup);
    add_published(b, t, root);
    add_people(b, t, root);
    b.set_line(b.publisher, "publisher", field(t, root, "Publisher"));
    add_subjects(b, t, root);
    if (std::string lang = field(t, root, "LanguageISO"); !lang.empty())
        b.add_language(lang, "ComicInfo/LanguageISO");
    if (std::string gtin = field(t, root, "GTIN"); !gtin.empty())
        add_gtin(b, gtin);
    fill_comic_part(b, t, root);
    return front_cover(t, root);
}

} // namespace quelvant
