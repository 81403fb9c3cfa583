// SPDX-License-Identifier: MIT
// The full record of an FB2 book, from its description element:
//
//   title-info      book-title, authors (aut), translators (trl), genres,
//                   annotation, keywords, date ("written", @value before the
//                   text), lang, src-lang, sequences (nested ones depth-first)
//   src-title-info  book-title as the original title
//   document-info   authors (bkp), program-used, date ("document"), id
//                   (an identifier, unique), version
//   publish-info    book-name, publisher, city, year ("publication"), isbn
//                   (split on "," and ";"), sequences (type "publisher")
#include "eb_internal.h"
#include "eb_normalise.h"
#include "eb_record_readers.h"
#include "eb_xml_tree.h"

namespace quelvant {
namespace {

using node_id = size_t;
// Lookups return this value when there is no such element, so a node id has to be compared with it
// before it is used as a node.
constexpr node_id none = xml_tree::npos;

// A missing parent, a missing child and a child holding only white space all come back as an empty
// string, so callers test for empty and cannot tell the cases apart.
std::string child_text(const xml_tree &t, node_id parent, std::string_view name) {
    if (parent == none)
        return {};
    node_id c = t.child(parent, name);
    return c == none ? std::string() : norm::collapse_line(t.text(c));
}

// Joins whichever name parts are present and builds the filing form separately. First "Ann",
// middle "B." and last "Lee" give the name "Ann B. Lee" and file_as "Lee, Ann B.".
void add_person(record::book &b, const xml_tree &t, node_id person, const char *role,
                const char *source, bool creator) {
    std::string first = child_text(t, person, "first-name");
    std::string middle = child_text(t, person, "middle-name");
    std::string last = child_text(t, person, "last-name");
    std::string name;
    for (const std::string *part : {&first, &middle, &last}) {
        // Skipping empty parts keeps stray spaces out: "Ann", "" and "Lee" join as "Ann Lee".
        if (part->empty())
            continue;
        name += name.empty() ? "" : " ";
        name += *part;
    }
    record::contributor c;
    // The nickname stands in only when first, middle and last name are all empty; it never feeds
    // file_as.
    c.name = name.empty() ? child_text(t, person, "nickname") : name;
    // Falls back to whichever of the two is present, so no space is left dangling; it is empty
    // when both are.
    std::string given = first.empty() ? middle : middle.empty() ? first : first + " " + middle;
    // The comma form needs both halves. A person with only a last name, or only given names, gets
    // no file_as here.
    if (!last.empty() && !given.empty())
        c.file_as = last + ", " + given;
    c.roles = {role};
    c.source = source;
    c.creator = creator;
    b.add_contributor(std::move(c));
}

void add_people(record::book &b, const xml_tree &t, node_id block, const char *element,
                const char *role, const char *source, bool creator) {
    if (block == none)
        return;
    for (node_id person : t.children(block, element))
        add_person(b, t, person, role, source, creator);
}

// Sequences depth-first: a nested one names the one around it as parent.
void add_sequences(record::book &b, const xml_tree &t, node_id parent_node,
                   const record::opt_text &parent, const record::opt_text &type,
                   const char *source) {
    for (node_id seq : t.children(parent_node, "sequence")) {
        std::optional<std::string> name = t.attr(seq, "name");
        // A missing name is passed on as an empty string. When no line comes back, this sequence
        // adds no series, but its nested ones are still visited.
        record::opt_text collapsed = b.line("series", name.value_or(""));
        std::optional<std::string> number = t.attr(seq, "number");
        // A blank number counts as absent. Any other is stored as written, since the collapsed
        // text serves only for this test.
        if (number && norm::collapse_line(*number).empty())
            number.reset();
        if (collapsed)
            b.add_series({*collapsed, number, type, parent, source});
        // A sequence without a usable name hands down the parent it was given: with "Saga" around
        // a nameless one around "Part", "Part" gets "Saga" as its parent.
        add_sequences(b, t, seq, collapsed ? collapsed : parent, type, source);
    }
}

void add_date(record::book &b, const xml_tree &t, node_id block, const char *event,
              const char *source, record::date_role role) {
    node_id d = block == none ? none : t.child(block, "date");
    if (d == none)
        return;
    std::optional<std::string> value = t.attr(d, "value");
    // A value of "2001-05-03" beats the text "May 2001", while a value of " " gives way to the
    // text. The chosen string is passed on uncollapsed.
    std::string raw = value && !norm::collapse_line(*value).empty() ? *value : t.text(d);
    b.add_date(raw, event, source, role);
}

// Trimmed inner markup of the annotation.
std::string_view trimmed(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // The empty test must come first, because front() on an empty view is undefined; text that is
    // all white space ends as an empty view.
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Needs a real title-info node and b.fb2 already set, since the source language is stored through
// it.
void read_title_info(record::book &b, const xml_tree &t, node_id ti) {
    b.set_line(b.title, "title", child_text(t, ti, "book-title"));
    add_people(b, t, ti, "author", "aut", "title-info/author", true);
    add_people(b, t, ti, "translator", "trl", "title-info/translator", false);
    for (node_id g : t.children(ti, "genre"))
        b.add_subject(t.text(g), std::string("fb2"), std::nullopt, "title-info/genre");
    node_id annotation = t.child(ti, "annotation");
    if (annotation != none)
        b.set_description(trimmed(t.at(annotation).inner), record::description_form::fb2);
    b.set_line(b.keywords, "keywords", child_text(t, ti, "keywords"));
    add_date(b, t, ti, "written", "title-info/date", record::date_role::written);
    node_id lang = t.child(ti, "lang");
    if (lang != none)
        b.add_language(t.text(lang), "title-info/lang");
    b.set_line(b.fb2->src_lang, "fb2", child_text(t, ti, "src-lang"));
    add_sequences(b, t, ti, std::nullopt, std::string("series"), "title-info/sequence");
}

void read_document_info(record::book &b, const xml_tree &t, node_id di) {
    add_people(b, t, di, "author", "bkp", "document-info/author", false);
    b.set_line(b.fb2->program_used, "fb2", child_text(t, di, "program-used"));
    add_date(b, t, di, "document", "document-info/date", record::date_role::document);
    std::string id = child_text(t, di, "id");
    b.set_line(b.fb2->document_id, "fb2", id);
    // A non-empty id is recorded twice: as the document id above, and as an identifier that keeps
    // the original text beside the resolved value.
    if (!id.empty()) {
        norm::resolved_identifier r = norm::resolve_identifier(id, "", "", "");
        b.add_identifier({r.scheme, r.scheme_raw, r.value, id, r.valid, true, "document-info/id"});
    }
    b.set_line(b.fb2->document_version, "fb2", child_text(t, di, "version"));
}

void read_publish_info(record::book &b, const xml_tree &t, node_id pi) {
    b.set_line(b.fb2->book_name, "fb2", child_text(t, pi, "book-name"));
    b.set_line(b.publisher, "publisher", child_text(t, pi, "publisher"));
    b.set_line(b.fb2->city, "fb2", child_text(t, pi, "city"));
    std::string year = child_text(t, pi, "year");
    if (!year.empty())
        b.add_date(year, "publication", "publish-info/year", record::date_role::publication);
    for (node_id isbn : t.children(pi, "isbn")) {
        std::string list = t.text(isbn);
        size_t start = 0;
        // The bound includes list.size() because a trailing separator puts start exactly there.
        // "111,222;" has size 8: start goes 0, 4, 8, giving "111", "222" and an empty piece that
        // is dropped before the loop breaks.
        while (start <= list.size()) {
            size_t stop = list.find_first_of(",;", start);
            // With no separator left, npos as the count takes the rest of the list.
            std::string one = norm::collapse_line(
                list.substr(start, stop == std::string::npos ? stop : stop - start));
            if (!one.empty()) {
                // Unlike the document id, each piece is resolved with "isbn" passed along.
                norm::resolved_identifier r = norm::resolve_identifier(one, "", "", "isbn");
                b.add_identifier(
                    {r.scheme, r.scheme_raw, r.value, one, r.valid, false, "publish-info/isbn"});
            }
            if (stop == std::string::npos)
                break;
            start = stop + 1;
        }
    }
    add_sequences(b, t, pi, std::nullopt, std::string("publisher"), "publish-info/sequence");
}

// The description element, or the text up to the body when it is not
// closed, so that a damaged book never makes a tree of its whole text.
std::string_view description_range(const char *text, size_t n) {
    const char *end = text + n;
    const char *start = eb_find_tag(text, end, "description");
    if (!start)
        return {};
    const char *close = eb_find_close(start + 1, end, "description");
    // The fallback runs from the closing tag to the body's start, then to the end of the text.
    if (!close) {
        const char *body = eb_find_tag(start + 1, end, "body");
        close = body ? body : end;
    }
    // The view points into the caller's text and copies nothing, so that text must outlive it.
    return std::string_view(start, static_cast<size_t>(close - start));
}

} // namespace

void fb2_record(record::book &b, const char *text, size_t n) {
    b.format = "fb2";
    // This must precede the block readers, which dereference b.fb2. It also means a book without a
    // description still leaves with its format and an empty fb2 part.
    b.fb2.emplace();
    std::string_view range = description_range(text, n);
    if (range.empty())
        return;
    xml_tree t(range);
    node_id desc = t.child(0, "description");
    if (desc == none)
        return;
    // Each of the four blocks is optional and looked up on its own, so a missing one does not stop
    // the others from being read.
    node_id ti = t.child(desc, "title-info");
    if (ti != none)
        read_title_info(b, t, ti);
    node_id src = t.child(desc, "src-title-info");
    if (src != none)
        b.set_line(b.fb2->src_title, "fb2", child_text(t, src, "book-title"));
    node_id di = t.child(desc, "document-info");
    if (di != none)
        read_document_info(b, t, di);
    node_id pi = t.child(desc, "publish-info");
    if (pi != none)
        read_publish_info(b, t, pi);
}

} // namespace quelvant
