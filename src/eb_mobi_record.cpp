// SPDX-License-Identifier: MIT
// The full record of a MOBI book: the EXTH records as entries, then the
// record-0 facts (full name, header locale, flavour) once the block is read.
//
//   100 author (aut; "Last, First" flipped)   108 contributor (no role)
//   101 publisher   103 description   104 ISBN   105 subject   106 published
//   109 rights   112 source identifier   113, 504 ASIN   122 fixed layout
//   501 document type   502 last update   503 updated title   524 language
//   527 page progression
#include "eb_normalise.h"
#include "eb_record_readers.h"

#include <string>

namespace quelvant {
namespace {

// "exth:" and the record type, for the types that give entries (no other
// type reaches here).
std::string_view source_of(uint32_t type) {
    switch (type) {
    case 100:
        return "exth:100";
    case 104:
        return "exth:104";
    case 105:
        return "exth:105";
    case 106:
        return "exth:106";
    case 108:
        return "exth:108";
    case 112:
        return "exth:112";
    case 113:
        return "exth:113";
    case 502:
        return "exth:502";
    case 504:
        return "exth:504";
    case 524:
        return "exth:524";
    default:
        return "exth";
    }
}

void add_person(record::book &b, uint32_t type, std::string_view text) {
    record::contributor c;
    c.source = source_of(type);
    norm::collapse_into(c.name, text);
    if (type == 100) {
        c.roles.emplace_back("aut");
        c.creator = true;
        if (auto flipped = norm::flip_last_first(c.name)) {
            c.name = std::move(flipped->first);
            c.file_as = std::move(flipped->second);
        }
    }
    // Collapsed here, and flipped from the collapsed text.
    b.add_line_contributor(std::move(c));
}

void add_identifier(record::book &b, uint32_t type, std::string_view text, std::string_view fixed) {
    record::identifier *id = b.new_identifier(text);
    if (!id)
        return;
    // The raw form is text as a single-line text, unless it was cut.
    norm::resolved_identifier r = id->raw.size() + 4 <= record::k_line_limit
                                      ? norm::resolve_line_identifier(id->raw, fixed)
                                      : norm::resolve_identifier(text, "", "", fixed);
    id->scheme = std::move(r.scheme);
    id->value = std::move(r.value);
    id->valid = r.valid;
    id->source = source_of(type);
}

// Values of EXTH 122 and 527 that mean something; others are left out.
record::opt_text layout_of(std::string_view text) {
    std::string v = norm::collapse_line(text);
    if (v == "true")
        return "pre-paginated";
    if (v == "false")
        return "reflowable";
    return std::nullopt;
}

record::opt_text direction_of(std::string_view text) {
    std::string v = norm::collapse_line(text);
    if (v == "ltr" || v == "rtl")
        return v;
    return std::nullopt;
}

} // namespace

void mobi_record_exth(record::book &b, uint32_t type, std::string_view text) {
    switch (type) {
    case 100:
    case 108:
        add_person(b, type, text);
        break;
    case 101:
        b.set_line(b.publisher, "publisher", text);
        break;
    case 103:
        b.set_description(text, record::description_form::markup);
        break;
    case 104:
        add_identifier(b, type, text, "isbn");
        break;
    case 112:
        add_identifier(b, type, text, "");
        break;
    case 113:
    case 504:
        add_identifier(b, type, text, "asin");
        break;
    case 105:
        b.add_subject(text, std::nullopt, std::nullopt, source_of(type));
        break;
    case 106:
        b.add_date(text, "publication", source_of(type), record::date_role::publication);
        break;
    case 502:
        b.add_date(text, "modification", source_of(type), record::date_role::last_update);
        break;
    case 109:
        b.set_line(b.rights, "rights", text);
        break;
    case 122:
        if (!b.layout)
            b.layout = layout_of(text);
        break;
    case 527:
        if (!b.page_progression)
            b.page_progression = direction_of(text);
        break;
    case 501:
        if (!b.mobi)
            b.mobi.emplace();
        b.set_line(b.mobi->cde_type, "mobi", text);
        break;
    case 503:
        if (!b.mobi)
            b.mobi.emplace();
        b.set_line(b.mobi->updated_title, "mobi", text);
        break;
    case 524:
        b.add_language(text, source_of(type));
        break;
    default:
        break;
    }
}

void mobi_record_header(record::book &b, const mobi_facts &f) {
    if (!b.mobi)
        b.mobi.emplace();
    record::mobi_part &m = *b.mobi;
    m.version = f.file_version;
    m.kf8 = f.kf8;
    m.hybrid = f.hybrid;
    m.text_encoding = f.text_encoding;
    // Title: the updated title, then the full name, then the database name.
    // The full name is most often the title: a full name within the line
    // limit, which no cut marks before the title's, is compared with it.
    const bool updated = m.updated_title.has_value();
    const bool short_name = !f.full_name || f.full_name->size() <= record::k_line_limit;
    if (updated) {
        b.title = std::move(m.updated_title);
        m.updated_title.reset();
        m.updated_title_is_title = true;
    } else if (short_name) {
        b.set_line(b.title, "title", f.title);
    }
    if (f.full_name && short_name && b.title && *f.full_name == *b.title)
        m.full_name_is_title = true;
    else if (f.full_name)
        b.set_line(m.full_name, "mobi", *f.full_name);
    if (!updated && !short_name)
        b.set_line(b.title, "title", f.title);
    std::string_view locale = norm::locale_language(f.locale);
    if (!locale.empty())
        m.locale = std::string(locale);
    if (b.languages.empty() && m.locale)
        b.add_language(*m.locale, "mobi:locale");
    b.asin_fixed = true;
    if (!f.asin.empty())
        b.asin = std::string(f.asin);
    if (f.has_cover) {
        b.cover_info.source = "exth-201";
        b.cover_info.ref = std::to_string(f.cover_record);
    }
}

} // namespace quelvant
