// SPDX-License-Identifier: MIT
// The full record of a PDF from its XMP packet and its document information
// dictionary. The packet is read first, so that where both give a value the
// XMP one stands:
//
//   dc:title (x-default, else the first)   title           Info /Title
//   dc:creator list                        authors (aut)   Info /Author (split on ";")
//   dc:description                         description     Info /Subject
//   dc:subject list                        subjects        Info /Keywords (split on "," and ";")
//   pdf:Keywords                           keywords        Info /Keywords
//   dc:language, dc:publisher, dc:rights   languages, publisher, rights
//   dc:identifier, xmp:Identifier          identifiers
//   dc:date                                a publication date
//   xmp:CreateDate                         a creation date Info /CreationDate
//   xmp:ModifyDate                         modified        Info /ModDate
//   xmp:MetadataDate                       a metadata date
//   xmp:CreatorTool, pdf:Producer          the pdf part    Info /Creator, /Producer
//   calibre:series, calibreSI:series_index a series
//
// PDF dates ("D:YYYYMMDDHHmmSSOHH'mm'") are written in ISO 8601 with the
// parts they give; the raw text is kept as written.
#include "eb_charset.h"
#include "eb_normalise.h"
#include "eb_pdf_facts.h"
#include "eb_record_readers.h"
#include "eb_utf8.h"
#include "eb_xml_tree.h"

#include <algorithm>

namespace quelvant {
namespace {

using node_id = size_t;
constexpr node_id none = xml_tree::npos;

bool digits_at(std::string_view s, size_t at, size_t n) {
    if (at + n > s.size())
        return false;
    return std::all_of(s.begin() + at, s.begin() + at + n,
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The "+hh:mm", "-hh:mm" or "Z" of a PDF date's tail, or "".
std::string pdf_offset(std::string_view tail) {
    if (tail.empty())
        return {};
    if (tail[0] == 'Z')
        return "Z";
    if ((tail[0] != '+' && tail[0] != '-') || !digits_at(tail, 1, 2))
        return {};
    std::string off = std::string(1, tail[0]) + std::string(tail.substr(1, 2)) + ":";
    size_t mm = tail.size() > 3 && tail[3] == '\'' ? 4 : 3;
    off += digits_at(tail, mm, 2) ? std::string(tail.substr(mm, 2)) : "00";
    return off;
}

void add_people(record::book &b, const std::vector<std::string> &names, const char *source) {
    for (const std::string &name : names) {
        record::contributor c;
        c.name = name;
        c.roles = {"aut"};
        c.source = source;
        c.creator = true;
        b.add_contributor(std::move(c));
    }
}

bool has_date(const record::book &b, std::string_view event) {
    return std::any_of(b.dates.begin(), b.dates.end(),
                       [&](const record::date &d) { return d.event == event; });
}

// ---- XMP ----

// The values of a property: the items of its rdf:Alt, rdf:Bag or rdf:Seq,
// else its text; for rdf:Alt the x-default item first.
std::vector<std::string> values(const xml_tree &t, node_id prop) {
    std::vector<std::string> out;
    for (const char *container : {"Alt", "Bag", "Seq"}) {
        node_id c = t.child(prop, container);
        if (c == none)
            continue;
        for (node_id li : t.children(c, "li")) {
            std::string v = norm::collapse_line(t.text(li));
            if (v.empty())
                continue;
            if (t.attr(li, "xml:lang") == "x-default")
                out.insert(out.begin(), std::move(v));
            else
                out.push_back(std::move(v));
        }
        return out;
    }
    if (std::string v = norm::collapse_line(t.text(prop)); !v.empty())
        out.push_back(std::move(v));
    return out;
}

// A property of the packet, as an element (under any rdf:Description) or
// as an attribute of one.
struct xmp_packet {
    const xml_tree &t;
    std::vector<node_id> descriptions;

    std::vector<std::string> get(std::string_view qname) const {
        std::string_view local = qname.substr(qname.find(':') + 1);
        for (node_id d : descriptions) {
            for (node_id c : t.at(d).children)
                if (t.at(c).local == local && t.at(c).name.find("rdf:") != 0)
                    return values(t, c);
            if (std::optional<std::string> a = t.attr(d, qname))
                if (std::string v = norm::collapse_line(*a); !v.empty())
                    return {v};
        }
        return {};
    }
    std::string first(std::string_view qname) const {
        std::vector<std::string> v = get(qname);
        return v.empty() ? std::string() : v.front();
    }
};

void xmp_dates(record::book &b, const xmp_packet &x) {
    for (const std::string &d : x.get("dc:date"))
        b.add_date(d, "publication", "xmp:dc:date", record::date_role::publication);
    if (std::string d = x.first("xmp:CreateDate"); !d.empty())
        b.add_date(d, "creation", "xmp:CreateDate", record::date_role::other);
    if (std::string d = x.first("xmp:ModifyDate"); !d.empty())
        b.add_date(d, "modification", "xmp:ModifyDate", record::date_role::modification);
    if (std::string d = x.first("xmp:MetadataDate"); !d.empty())
        b.add_date(d, "metadata", "xmp:MetadataDate", record::date_role::other);
}

void xmp_identifiers(record::book &b, const xmp_packet &x) {
    for (const char *name : {"dc:identifier", "xmp:Identifier"})
        for (const std::string &raw : x.get(name)) {
            norm::resolved_identifier r = norm::resolve_identifier(raw, "", "", "");
            b.add_identifier(
                {r.scheme, r.scheme_raw, r.value, raw, r.valid, false, std::string("xmp:") + name});
        }
}

// calibre writes its series as a resource: rdf:value and series_index.
void xmp_series(record::book &b, const xml_tree &t, const std::vector<node_id> &descriptions) {
    for (node_id d : descriptions)
        for (node_id c : t.at(d).children) {
            if (t.at(c).local != "series")
                continue;
            node_id value = t.descendant(c, "value");
            node_id index = t.descendant(c, "series_index");
            std::string name = norm::collapse_line(value == none ? t.text(c) : t.text(value));
            std::string number = index == none ? "" : norm::collapse_line(t.text(index));
            if (!name.empty())
                b.add_series({name, number.empty() ? std::nullopt : record::opt_text(number),
                              "series", std::nullopt, "xmp:calibre:series"});
        }
}

void xmp_texts(record::book &b, const xmp_packet &x) {
    b.set_line(b.title, "title", x.first("dc:title"));
    add_people(b, x.get("dc:creator"), "xmp:dc:creator");
    b.set_description(x.first("dc:description"), record::description_form::plain);
    for (const std::string &s : x.get("dc:subject"))
        b.add_subject(s, std::nullopt, std::nullopt, "xmp:dc:subject");
    b.set_line(b.keywords, "keywords", x.first("pdf:Keywords"));
    for (const std::string &l : x.get("dc:language"))
        b.add_language(l, "xmp:dc:language");
    b.set_line(b.publisher, "publisher", x.first("dc:publisher"));
    b.set_line(b.rights, "rights", x.first("dc:rights"));
}

} // namespace

std::optional<std::string> pdf_date_iso(std::string_view raw) {
    std::string_view s = raw;
    if (s.starts_with("D:"))
        s.remove_prefix(2);
    if (!digits_at(s, 0, 4))
        return std::nullopt;
    std::string iso(s.substr(0, 4));
    size_t at = 4;
    for (const char *sep : {"-", "-"}) {
        if (!digits_at(s, at, 2))
            return iso;
        iso += sep;
        iso += s.substr(at, 2);
        at += 2;
    }
    if (!digits_at(s, at, 4))
        return iso;
    iso += "T" + std::string(s.substr(at, 2)) + ":" + std::string(s.substr(at + 2, 2));
    at += 4;
    if (digits_at(s, at, 2)) {
        iso += ":" + std::string(s.substr(at, 2));
        at += 2;
    }
    return iso + pdf_offset(s.substr(at));
}

void xmp_record(record::book &b, std::string_view xml) {
    // XMP is UTF-8, but some writers (Ghostscript 8) copied the Info
    // dictionary's single-byte texts into the packet as they stood.
    c_str latin;
    if (!is_valid_utf8(xml)) {
        latin = cp1252_to_utf8(xml.data(), xml.size());
        xml = latin.get();
    }
    xml_tree t(xml);
    std::vector<node_id> descriptions;
    for (size_t i = 1; i < t.size(); ++i)
        if (t.at(i).local == "Description" && t.at(i).name.find("rdf:") == 0)
            descriptions.push_back(i);
    if (descriptions.empty())
        return;
    xmp_packet x{t, descriptions};
    xmp_texts(b, x);
    xmp_identifiers(b, x);
    xmp_dates(b, x);
    xmp_series(b, t, descriptions);
    if (b.pdf) {
        b.pdf->xmp = true;
        b.pdf->creator = b.line("pdf", x.first("xmp:CreatorTool"));
        b.pdf->producer = b.line("pdf", x.first("pdf:Producer"));
    }
}

void pdf_info_record(record::book &b, const info_fields &f) {
    b.set_line(b.title, "title", f.title);
    if (!std::any_of(b.contributors.begin(), b.contributors.end(),
                     [](const record::contributor &c) { return c.creator; }))
        add_people(b, norm::split_list(f.author, ";"), "info:Author");
    b.set_description(f.subject, record::description_form::plain);
    b.set_line(b.keywords, "keywords", f.keywords);
    if (b.subjects.empty())
        for (const std::string &s : norm::split_list(f.keywords, ",;"))
            b.add_subject(s, std::nullopt, std::nullopt, "info:Keywords");
    auto add_pdf_date = [&](const std::string &raw, const char *event, const char *source,
                            record::date_role role) {
        if (raw.empty() || has_date(b, event))
            return;
        std::optional<std::string> iso = pdf_date_iso(raw);
        if (b.add_date(iso.value_or(raw), event, source, role))
            b.dates.back().raw = b.line("dates", raw).value_or(raw);
    };
    add_pdf_date(f.created, "creation", "info:CreationDate", record::date_role::other);
    add_pdf_date(f.modified, "modification", "info:ModDate", record::date_role::modification);
    if (b.pdf) {
        if (!b.pdf->creator)
            b.pdf->creator = b.line("pdf", f.creator);
        if (!b.pdf->producer)
            b.pdf->producer = b.line("pdf", f.producer);
    }
}

void pdf_facts_record(record::book &b, const pdf_facts &f) {
    record::pdf_part &p = b.pdf.emplace();
    p.version = b.line("pdf", f.version);
    p.encrypted = f.encrypted;
    p.pages = f.pages;
    if (f.xmp)
        xmp_record(b, *f.xmp);
    if (f.info)
        pdf_info_record(b, *f.info);
    b.finish();
    if (f.cover) {
        b.cover_info.source = "pdf-page-1-image";
        b.cover_info.ref = f.cover->ref;
        b.cover_info.media_type = f.cover->media_type;
    }
    if (f.xref_rebuilt)
        b.repairs.push_back("pdf-xref-rebuilt");
}

} // namespace quelvant
