// SPDX-License-Identifier: MIT
// Filling the full record: limits and caps as entries arrive, and the keys
// derived from the lists once the book has been read.
#include "eb_record.h"
#include "eb_normalise.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quelvant::record {
namespace {

bool has_role(const contributor &c, std::string_view role) {
    return std::find(c.roles.begin(), c.roles.end(), role) != c.roles.end();
}

// Names of the contributors that pass, those with a display sequence first
// in its order, then the rest in document order; each name once.
template <class Pred>
void ordered_names(const book::list<contributor> &all, Pred pass, name_list &names) {
    auto take = [&names](const contributor &c) {
        if (std::none_of(names.begin(), names.end(),
                         [&c](const std::string *n) { return *n == c.name; }))
            names.push_back(&c.name);
    };
    // Without a display sequence the order is the document's (most books).
    if (std::none_of(all.begin(), all.end(), [](const contributor &c) { return c.display_seq; })) {
        for (const contributor &c : all)
            if (pass(c))
                take(c);
        return;
    }
    std::vector<const contributor *> picked;
    for (const contributor &c : all)
        if (pass(c))
            picked.push_back(&c);
    std::stable_sort(picked.begin(), picked.end(), [](const contributor *a, const contributor *b) {
        if (a->display_seq && b->display_seq)
            return *a->display_seq < *b->display_seq;
        return a->display_seq.has_value() && !b->display_seq.has_value();
    });
    for (const contributor *c : picked)
        take(*c);
}

// The first date whose role is the first of roles that any date has.
const date *pick_date(const book &b, std::initializer_list<date_role> roles) {
    for (date_role role : roles)
        for (size_t i = 0; i < b.dates.size(); ++i)
            if (b.date_roles[i] == role)
                return &b.dates[i];
    return nullptr;
}

// True when text holds nothing but XML white space (it collapses to "").
bool xml_blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

} // namespace

bool operator==(const name_list &names, const std::vector<std::string> &texts) {
    return std::equal(names.begin(), names.end(), texts.begin(), texts.end(),
                      [](const std::string *n, const std::string &t) { return *n == t; });
}

void book::mark_truncated(std::string_view key) {
    if (std::find(truncated.begin(), truncated.end(), key) == truncated.end())
        truncated.emplace_back(key);
}

bool book::list_full(size_t count, size_t limit, std::string_view key) {
    if (count < limit)
        return false;
    mark_truncated(key);
    return true;
}

opt_text book::line(std::string_view key, std::string_view text) {
    opt_text s(std::in_place);
    if (!fill_line(*s, key, text))
        s.reset();
    return s;
}

bool book::fill_line(std::string &out, std::string_view key, std::string_view text) {
    norm::collapse_into(out, text);
    if (out.empty())
        return false;
    if (norm::cut_utf8(out, k_line_limit))
        mark_truncated(key);
    return true;
}

bool book::tidy(std::string &text, std::string_view key) {
    if (!norm::collapsed_already(text))
        text = norm::collapse_line(text);
    if (text.empty())
        return false;
    if (norm::cut_utf8(text, k_line_limit))
        mark_truncated(key);
    return true;
}

void book::set_line(opt_text &slot, std::string_view key, std::string_view text) {
    if (slot)
        return;
    slot.emplace();
    if (!fill_line(*slot, key, text))
        slot.reset();
}

bool book::add_contributor(contributor &&c) {
    if (!norm::collapsed_already(c.name))
        c.name = norm::collapse_line(c.name);
    if (c.file_as && !norm::collapsed_already(*c.file_as))
        *c.file_as = norm::collapse_line(*c.file_as);
    return add_line_contributor(std::move(c));
}

bool book::add_line_contributor(contributor &&c) {
    if (c.name.empty())
        return false;
    if (norm::cut_utf8(c.name, k_line_limit))
        mark_truncated("contributors");
    if (list_full(contributors.size(), k_max_contributors, "contributors"))
        return false;
    if (c.file_as && c.file_as->empty())
        c.file_as.reset();
    else if (c.file_as && norm::cut_utf8(*c.file_as, k_line_limit))
        mark_truncated("contributors");
    if (contributors.empty())
        contributors.reserve(4); // most books give a few
    contributors.push_back(std::move(c));
    return true;
}

bool book::add_series(series_entry s) {
    if (!tidy(s.name, "series"))
        return false;
    if (s.index && !tidy(*s.index, "series"))
        s.index.reset();
    for (const series_entry &e : series)
        if (e.name == s.name && e.index == s.index)
            return false; // the same series said twice: the earlier entry stands
    if (list_full(series.size(), k_max_series, "series"))
        return false;
    series.push_back(std::move(s));
    return true;
}

namespace {

// A new entry at the end of list, filled in place; the caller takes it back
// (pop_back) when it turns out to be empty. A full list gets none, its key
// marked when the text holds anything.
template <class Entry>
Entry *book_new_entry(book &b, book::list<Entry> &list, size_t limit, std::string_view key,
                      std::string_view text) {
    if (list.size() >= limit) {
        if (!xml_blank(text))
            b.mark_truncated(key);
        return nullptr;
    }
    return &list.emplace_back();
}

// A new entry whose `line` member is text as a single-line text; none when
// the list is full or the text is blank. The list gets room for `first`
// entries with its first one.
template <class Entry>
Entry *book_line_entry(book &b, book::list<Entry> &list, size_t limit, std::string_view key,
                       std::string Entry::*line, std::string_view text, size_t first = 1) {
    if (list.empty())
        list.reserve(first);
    Entry *e = book_new_entry(b, list, limit, key, text);
    if (e && !b.fill_line(e->*line, key, text)) {
        list.pop_back();
        return nullptr;
    }
    return e;
}

} // namespace

bool book::add_language(std::string_view tag, std::string_view source) {
    language *l =
        book_line_entry(*this, languages, k_max_languages, "languages", &language::tag, tag);
    if (!l)
        return false;
    norm::language_codes codes = norm::normalise_language(l->tag);
    l->bcp47 = std::move(codes.bcp47);
    l->iso639_2 = std::move(codes.iso639_2);
    l->source = source;
    return true;
}

bool book::add_identifier(identifier &&id) {
    if (!tidy(id.raw, "identifiers"))
        return false;
    if (list_full(identifiers.size(), k_max_identifiers, "identifiers"))
        return false;
    if (identifiers.empty())
        identifiers.reserve(4); // most books give two or three
    identifiers.push_back(std::move(id));
    return true;
}

identifier *book::new_identifier(std::string_view text) {
    // Most books give two or three.
    return book_line_entry(*this, identifiers, k_max_identifiers, "identifiers", &identifier::raw,
                           text, 4);
}

bool book::add_date(std::string_view raw, std::optional<std::string_view> event,
                    std::string_view source, date_role role) {
    // Most books give one or two.
    date *d = book_line_entry(*this, dates, k_max_dates, "dates", &date::raw, raw, 4);
    if (!d)
        return false;
    norm::parsed_date parsed = norm::parse_line_date(d->raw);
    d->iso = std::move(parsed.iso);
    d->precision = std::move(parsed.precision);
    d->source = source;
    if (event)
        set_line(d->event, "dates", *event);
    date_roles[dates.size() - 1] = role;
    return true;
}

bool book::add_subject(std::string_view text, opt_text authority, opt_text term,
                       std::string_view source) {
    std::string written;
    if (!fill_line(written, "subjects", text))
        return false;
    for (const subject &s : subjects)
        if (s.text == written)
            return false;
    if (list_full(subjects.size(), k_max_subjects, "subjects"))
        return false;
    if (subjects.empty())
        subjects.reserve(4); // most books give a few
    subject &s = subjects.emplace_back();
    s.text = std::move(written);
    if (authority)
        set_line(s.authority, "subjects", *authority);
    if (term)
        set_line(s.term, "subjects", *term);
    s.source = source;
    return true;
}

void book::set_description(std::string_view raw, description_form form) {
    if (desc || xml_blank(raw))
        return;
    description &d = desc.emplace();
    d.raw = raw;
    if (form == description_form::plain) {
        d.format = "text";
        d.text = norm::plain_to_text(raw);
    } else {
        const bool tagged = norm::holds_tag(raw);
        d.format = form == description_form::fb2 ? "fb2" : tagged ? "html" : "text";
        d.text = norm::markup_to_text(raw, tagged);
    }
    bool cut = norm::cut_utf8(d.raw, k_description_limit);
    cut = norm::cut_utf8(d.text, k_description_limit) || cut;
    if (cut)
        mark_truncated("description");
}

void book::finish() {
    authors.clear();
    ordered_names(
        contributors,
        [](const contributor &c) { return c.creator && (c.roles.empty() || has_role(c, "aut")); },
        authors);
    if (authors.empty())
        ordered_names(
            contributors, [](const contributor &c) { return c.creator && has_role(c, "edt"); },
            authors);
    isbn.reset();
    for (const identifier &id : identifiers) {
        if (id.scheme == "isbn" && id.valid == true) {
            isbn = norm::isbn13(id.value);
            break;
        }
    }
    if (!asin_fixed) {
        asin.reset();
        for (const identifier &id : identifiers) {
            if (id.scheme == "asin") {
                asin = id.value;
                break;
            }
        }
    }
    published = pick_date(*this, {date_role::publication, date_role::written, date_role::undated});
    modified = pick_date(*this, {date_role::modified_meta, date_role::modification,
                                 date_role::document, date_role::last_update});
}

} // namespace quelvant::record

namespace quelvant::norm {

std::optional<std::pair<std::string, std::string>> flip_last_first(std::string_view text) {
    // ^([^,]+?)\s*,\s+([^,]+)$
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    size_t comma = text.find(',');
    if (comma == std::string_view::npos || comma == 0 ||
        text.find(',', comma + 1) != std::string_view::npos)
        return std::nullopt;
    size_t given = comma + 1;
    while (given < text.size() && space(text[given]))
        ++given;
    // Texts reach here collapsed and trimmed, so blanks never end them.
    if (given == comma + 1 || given == text.size())
        return std::nullopt;
    size_t family_end = comma;
    while (family_end > 1 && space(text[family_end - 1]))
        --family_end;
    std::string name(text.substr(given));
    name += ' ';
    name += text.substr(0, family_end);
    return std::make_pair(std::move(name), std::string(text));
}

std::optional<double> series_number(std::string_view index) {
    size_t i = 0;
    auto digits = [&] {
        size_t start = i;
        while (i < index.size() && index[i] >= '0' && index[i] <= '9')
            ++i;
        return i > start;
    };
    if (!digits())
        return std::nullopt;
    if (i < index.size() && (index[i] != '.' || (++i, !digits()) || i != index.size()))
        return std::nullopt;
    // from_chars, unlike strtod, ignores the host's locale.
    double value = 0;
    auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), value);
    if (ec != std::errc() || end != index.data() + index.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace quelvant::norm
