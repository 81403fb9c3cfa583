// SPDX-License-Identifier: MIT
// The full record of an EPUB book, from its package document: the metadata
// elements with their EPUB 3 refinements (`meta refines="#id"`) and EPUB 2
// opf: attributes, calibre's metas, the manifest's cover item and the
// spine's reading direction. The document is walked once; refinements are
// gathered by the id they refine and applied when the walk is done, since
// they may come before or after their element.
#include "eb_normalise.h"
#include "eb_record_readers.h"
#include "eb_xml_tree.h"

#include <algorithm>
#include <unordered_map>

namespace quelvant {
namespace {

using node_id = size_t;
constexpr node_id none = xml_tree::npos;

struct refinement {
    std::string property;
    std::string value;
    std::optional<std::string> scheme;
};

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), lower);
    return s;
}

// The attributes of a meta element that the reader asks for, read once.
struct meta_attrs {
    std::string name, property, refines, content;
};

struct opf_reader {
    record::book &b;
    const xml_tree &t;
    std::unordered_map<std::string, std::vector<refinement>> refines;
    std::vector<node_id> elements; // metadata children in document order
    std::vector<meta_attrs> metas; // beside elements; empty for other elements
    // The refinements of each metadata element, by node; null for none.
    std::vector<const std::vector<refinement> *> refined_by;
    bool epub3 = false;
    std::string unique_id;

    std::string attr(node_id n, std::string_view name) const {
        return t.attr(n, name).value_or("");
    }
    std::string id_of(node_id n) const { return norm::collapse_line(attr(n, "id")); }
    const std::vector<refinement> *refinements(node_id n) const {
        return n < refined_by.size() ? refined_by[n] : nullptr;
    }
    // The first refinement of n with the property, or nullopt.
    std::optional<std::string> refined(node_id n, std::string_view property) const {
        if (const auto *list = refinements(n))
            for (const refinement &r : *list)
                if (r.property == property && !r.value.empty())
                    return r.value;
        return std::nullopt;
    }
    std::optional<std::string> opf_attr(node_id n, std::string_view name) const {
        std::optional<std::string> v = t.attr(n, name);
        if (v && norm::collapse_line(*v).empty())
            return std::nullopt;
        return v;
    }

    void gather();
    void titles();
    void contributor(node_id n, bool creator);
    void identifier(node_id n);
    void date(node_id n);
    void subject(node_id n);
    void series();
    void element(size_t i);
    void cover_and_spine();
    void run();
};

// Metadata children (and those of the EPUB 2 dc-metadata/x-metadata groups),
// and the refinements by the id they name.
void opf_reader::gather() {
    node_id metadata = t.descendant(0, "metadata");
    if (metadata == none)
        return;
    for (node_id c : t.at(metadata).children) {
        std::string_view local = t.at(c).local;
        if (local == "dc-metadata" || local == "x-metadata")
            elements.insert(elements.end(), t.at(c).children.begin(), t.at(c).children.end());
        else
            elements.push_back(c);
    }
    metas.resize(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        node_id n = elements[i];
        if (t.at(n).local != "meta")
            continue;
        meta_attrs &m = metas[i];
        m.name = norm::collapse_line(attr(n, "name"));
        m.property = norm::collapse_line(attr(n, "property"));
        m.refines = norm::collapse_line(attr(n, "refines"));
        m.content = attr(n, "content");
        const std::string &target = m.refines;
        const std::string &property = m.property;
        if (target.size() < 2 || target[0] != '#' || property.empty())
            continue;
        refines[target.substr(1)].push_back(
            {property, norm::collapse_line(t.text(n)), opf_attr(n, "scheme")});
    }
    if (refines.empty())
        return;
    refined_by.assign(t.size(), nullptr);
    for (node_id n : elements) {
        std::string id = id_of(n);
        if (auto it = refines.find(id); !id.empty() && it != refines.end())
            refined_by[n] = &it->second;
    }
}

void opf_reader::titles() {
    node_id main = none, first = none, subtitle = none;
    for (node_id n : elements) {
        if (t.at(n).local != "title" || norm::collapse_line(t.text(n)).empty())
            continue;
        std::string type = refined(n, "title-type").value_or("");
        if (type == "main" && main == none)
            main = n;
        else if (type == "subtitle" && subtitle == none)
            subtitle = n;
        if (first == none)
            first = n;
    }
    node_id chosen = main != none ? main : first;
    if (chosen != none) {
        b.set_line(b.title, "title", t.text(chosen));
        if (auto sort = refined(chosen, "file-as"))
            b.set_line(b.title_sort, "title_sort", *sort);
        else if (auto attr_sort = opf_attr(chosen, "file-as"))
            b.set_line(b.title_sort, "title_sort", *attr_sort);
    }
    if (subtitle != none && subtitle != chosen)
        b.set_line(b.subtitle, "subtitle", t.text(subtitle));
}

void opf_reader::contributor(node_id n, bool creator) {
    record::contributor c;
    c.name = t.text(n);
    c.creator = creator;
    c.source = creator ? "dc:creator" : "dc:contributor";
    if (const auto *list = refinements(n)) {
        for (const refinement &r : *list) {
            if (r.property == "role" && !r.value.empty())
                c.roles.push_back(lowered(r.value));
            else if (r.property == "file-as" && !c.file_as && !r.value.empty())
                c.file_as = r.value;
            else if (r.property == "display-seq" && !c.display_seq)
                if (auto seq = norm::series_number(r.value); seq && *seq == static_cast<long>(*seq))
                    c.display_seq = static_cast<long>(*seq);
        }
    }
    if (c.roles.empty())
        if (auto role = opf_attr(n, "role"))
            c.roles.push_back(lowered(norm::collapse_line(*role)));
    if (!c.file_as)
        c.file_as = opf_attr(n, "file-as");
    b.add_contributor(std::move(c));
}

void opf_reader::identifier(node_id n) {
    std::string raw = t.text(n);
    std::string onix;
    if (const auto *list = refinements(n))
        for (const refinement &r : *list)
            if (r.property == "identifier-type" && onix.empty())
                onix = r.value;
    std::string scheme = attr(n, "scheme");
    norm::resolved_identifier r = norm::resolve_identifier(raw, onix, scheme, "");
    bool unique = !unique_id.empty() && id_of(n) == unique_id;
    if (unique && b.epub && !b.epub->unique_identifier)
        b.epub->unique_identifier = b.line("epub", raw);
    b.add_identifier({std::move(r.scheme), std::move(r.scheme_raw), std::move(r.value),
                      std::move(raw), r.valid, unique, "dc:identifier"});
}

void opf_reader::date(node_id n) {
    std::optional<std::string> event = opf_attr(n, "event");
    record::date_role role = record::date_role::undated;
    if (event) {
        std::string e = lowered(norm::collapse_line(*event));
        role = e == "publication"    ? record::date_role::publication
               : e == "modification" ? record::date_role::modification
                                     : record::date_role::other;
    } else if (epub3) {
        // EPUB 3 has one dc:date, the publication date.
        event = "publication";
        role = record::date_role::publication;
    }
    if (event)
        b.add_date(t.text(n), std::string_view(*event), "dc:date", role);
    else
        b.add_date(t.text(n), std::nullopt, "dc:date", role);
}

void opf_reader::subject(node_id n) {
    record::opt_text authority = refined(n, "authority");
    record::opt_text term = refined(n, "term");
    if (!authority)
        authority = opf_attr(n, "authority");
    if (!term)
        term = opf_attr(n, "term");
    b.add_subject(t.text(n), authority, term, "dc:subject");
}

// Series collections first, then calibre's series (each with the
// series_index after it and before the next series, else the first one),
// then the other collections.
void opf_reader::series() {
    std::vector<record::series_entry> others;
    std::vector<std::pair<std::string, std::optional<std::string>>> calibre;
    std::optional<std::string> first_index;
    for (size_t i = 0; i < elements.size(); ++i) {
        node_id n = elements[i];
        if (t.at(n).local != "meta")
            continue;
        const std::string &name = metas[i].name;
        const std::string &property = metas[i].property;
        if (name == "calibre:series") {
            calibre.emplace_back(metas[i].content, std::nullopt);
        } else if (name == "calibre:series_index") {
            std::string index = norm::collapse_line(metas[i].content);
            if (index.empty())
                continue;
            if (!first_index)
                first_index = index;
            if (!calibre.empty() && !calibre.back().second)
                calibre.back().second = index;
        } else if (property == "belongs-to-collection") {
            std::string type = refined(n, "collection-type").value_or("");
            record::series_entry e{t.text(n), refined(n, "group-position"), std::nullopt,
                                   std::nullopt, "belongs-to-collection"};
            if (type == "series") {
                e.type = "series";
                b.add_series(std::move(e));
            } else {
                if (type == "set")
                    e.type = "set";
                others.push_back(std::move(e));
            }
        }
    }
    for (auto &[name, index] : calibre)
        b.add_series({name, index ? index : first_index, std::string("series"), std::nullopt,
                      "calibre:series"});
    for (record::series_entry &e : others)
        b.add_series(std::move(e));
}

void opf_reader::element(size_t i) {
    node_id n = elements[i];
    std::string_view local = t.at(n).local;
    if (local == "creator" || local == "contributor") {
        contributor(n, local == "creator");
    } else if (local == "language") {
        b.add_language(t.text(n), "dc:language");
    } else if (local == "identifier") {
        identifier(n);
    } else if (local == "date") {
        date(n);
    } else if (local == "publisher") {
        b.set_line(b.publisher, "publisher", t.text(n));
    } else if (local == "rights") {
        b.set_line(b.rights, "rights", t.text(n));
    } else if (local == "subject") {
        subject(n);
    } else if (local == "description") {
        b.set_description(t.text(n), false);
    } else if (local == "meta") {
        const std::string &property = metas[i].property;
        const std::string &name = metas[i].name;
        if (property == "dcterms:modified" && metas[i].refines.empty())
            b.add_date(t.text(n), "modification", "dcterms:modified",
                       record::date_role::modified_meta);
        else if (property == "rendition:layout" && !b.layout) {
            std::string v = norm::collapse_line(t.text(n));
            if (v == "reflowable" || v == "pre-paginated")
                b.layout = v;
        } else if (name == "calibre:title_sort" && !b.title_sort)
            b.set_line(b.title_sort, "title_sort", metas[i].content);
    }
}

// The cover as the book object decides it: the item that the cover meta
// names or that has the cover-image property, else the first image.
void opf_reader::cover_and_spine() {
    std::string cover_id;
    for (size_t i = 0; i < elements.size(); ++i) {
        node_id n = elements[i];
        if (t.at(n).local != "meta")
            continue;
        if (metas[i].name == "cover") {
            const std::string &content = metas[i].content;
            if (!content.empty()) {
                cover_id = content;
                break;
            }
        }
        if (metas[i].property == "cover") {
            std::string text = norm::collapse_line(t.text(n));
            if (!text.empty()) {
                cover_id = text;
                break;
            }
        }
    }
    node_id manifest = t.descendant(0, "manifest");
    node_id chosen = none, first_image = none;
    const char *source = nullptr;
    for (node_id item : manifest == none ? std::vector<node_id>{} : t.children(manifest, "item")) {
        std::string properties = attr(item, "properties");
        if (properties.find("cover-image") != std::string::npos) {
            chosen = item;
            source = "cover-image";
            break;
        }
        if (!cover_id.empty() && attr(item, "id") == cover_id) {
            chosen = item;
            source = "meta-cover";
            break;
        }
        if (first_image == none && attr(item, "media-type").rfind("image/", 0) == 0 &&
            !attr(item, "href").empty())
            first_image = item;
    }
    if (chosen == none && first_image != none) {
        chosen = first_image;
        source = "first-image";
    }
    if (chosen != none) {
        b.cover_info.source = source;
        b.cover_info.ref = b.line("cover", attr(chosen, "href"));
        b.cover_info.media_type = b.line("cover", attr(chosen, "media-type"));
    }
    node_id spine = t.descendant(0, "spine");
    if (spine != none) {
        std::string dir = norm::collapse_line(attr(spine, "page-progression-direction"));
        if (dir == "ltr" || dir == "rtl")
            b.page_progression = dir;
    }
}

void opf_reader::run() {
    node_id package = t.descendant(0, "package");
    b.epub.emplace();
    if (package != none) {
        b.epub->version = norm::collapse_line(attr(package, "version"));
        unique_id = norm::collapse_line(attr(package, "unique-identifier"));
    }
    epub3 = !b.epub->version.empty() && b.epub->version[0] >= '3';
    gather();
    titles();
    for (size_t i = 0; i < elements.size(); ++i)
        element(i);
    series();
    cover_and_spine();
}

} // namespace

void opf_record(record::book &b, std::string_view doc) {
    xml_tree t(doc);
    opf_reader{b, t, {}, {}, {}, {}, false, {}}.run();
}

} // namespace quelvant
