// SPDX-License-Identifier: MIT
// The full record of an EPUB book, from its package document: the metadata
// elements with their EPUB 3 refinements (`meta refines="#id"`) and EPUB 2
// opf: attributes, calibre's metas, the manifest's cover item and the
// spine's reading direction. The tree is built as far as the manifest's
// start tag; the items are read from the text up to the cover, and the
// spine is looked for after the manifest. Refinements are gathered by the id
// they refine and applied once the metadata is read, since they may come
// before or after their element. Texts and attributes are
// views into the document (or into the decoded texts the reader keeps): each
// tag's attributes are read in one pass, and nothing is copied before the
// record takes it.
#include "eb_cpu.h"
#include "eb_normalise.h"
#include "eb_record_readers.h"
#include "eb_xml_tree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quelvant {
namespace {

using node_id = size_t;
using opt_view = std::optional<std::string_view>;
constexpr node_id none = xml_tree::npos;

// The attributes read from every metadata element, in one pass over its tag.
enum field : size_t {
    f_id,
    f_name,
    f_property,
    f_refines,
    f_content,
    f_scheme,
    f_role,
    f_file_as,
    f_event,
    f_authority,
    f_term,
    f_count
};
constexpr std::array<std::string_view, f_count> k_fields = {
    "id",   "name",    "property", "refines",   "content", "scheme",
    "role", "file-as", "event",    "authority", "term"};
constexpr xml_attr_names k_field_names{k_fields};
using field_values = std::array<opt_view, f_count>;

// A refining meta: the id it refines, its place among them, and what it says.
struct refinement {
    std::string_view id;
    size_t order;
    std::string_view property;
    std::string_view value;
    opt_view scheme;
};

// A metadata element with its attributes; name, property and refines
// collapsed (they are compared, never shown).
struct element_info {
    node_id node;
    std::string_view local;
    field_values attrs;
    std::string_view name, property, refines;
    std::span<const refinement> refined_by; // in document order

    std::string_view attr(field f) const { return attrs[f].value_or(std::string_view()); }
};

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool blank(std::string_view s) {
    return s.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

record::opt_text owned(opt_view v) {
    return v ? record::opt_text(std::in_place, *v) : std::nullopt;
}

struct opf_reader {
    record::book &b;
    const xml_tree &t;
    xml_strings keep;
    std::vector<refinement> refines;    // by id, then in document order
    std::vector<element_info> elements; // metadata children in document order
    bool epub3 = false;
    std::string_view unique_id;
    node_id manifest;
    size_t manifest_end; // where its content ends, once known

    std::string_view text(node_id n) { return t.text(n, keep); }
    std::string_view collapsed(std::string_view s) {
        return norm::collapsed_already(s) ? s : keep.keep(norm::collapse_line(s));
    }
    // The attribute when it holds more than white space.
    static opt_view opf_attr(const element_info &e, field f) {
        return e.attrs[f] && !blank(*e.attrs[f]) ? e.attrs[f] : std::nullopt;
    }
    // The first refinement of e with the property, or nullopt.
    static opt_view refined(const element_info &e, std::string_view property) {
        for (const refinement &r : e.refined_by)
            if (r.property == property && !r.value.empty())
                return r.value;
        return std::nullopt;
    }

    void add_elements(std::span<const size_t> nodes);
    void gather();
    void titles();
    void contributor(const element_info &e, bool creator);
    void identifier(const element_info &e);
    void date(const element_info &e);
    void subject(const element_info &e);
    void series();
    void meta(const element_info &e);
    void element(const element_info &e);
    std::string_view cover_id();
    void cover();
    std::string_view spine_tag();
    void spine();
    void run();
};

void opf_reader::add_elements(std::span<const size_t> nodes) {
    for (node_id n : nodes) {
        element_info &e = elements.emplace_back();
        e.node = n;
        e.local = t.at(n).local;
        t.attrs(n, k_field_names, e.attrs, keep);
        if (e.local != "meta")
            continue;
        e.name = collapsed(e.attr(f_name));
        e.property = collapsed(e.attr(f_property));
        e.refines = collapsed(e.attr(f_refines));
    }
}

// Metadata children (and those of the EPUB 2 dc-metadata/x-metadata groups),
// and the refinements by the id they name.
void opf_reader::gather() {
    node_id metadata = t.descendant(0, "metadata");
    if (metadata == none)
        return;
    elements.reserve(t.at(metadata).children.size());
    for (node_id c : t.at(metadata).children) {
        std::string_view local = t.at(c).local;
        if (local == "dc-metadata" || local == "x-metadata")
            add_elements(t.at(c).children);
        else
            add_elements(std::span<const size_t>(&c, 1));
    }
    for (const element_info &e : elements) {
        if (e.local != "meta" || e.refines.size() < 2 || e.refines[0] != '#' || e.property.empty())
            continue;
        refines.push_back({e.refines.substr(1), refines.size(), e.property, collapsed(text(e.node)),
                           opf_attr(e, f_scheme)});
    }
    if (refines.empty())
        return;
    const auto by_id = [](const refinement &a, const refinement &b) {
        return a.id < b.id || (a.id == b.id && a.order < b.order);
    };
    std::sort(refines.begin(), refines.end(), by_id);
    for (element_info &e : elements) {
        if (!e.attrs[f_id])
            continue;
        const std::string_view id = collapsed(*e.attrs[f_id]);
        if (id.empty())
            continue;
        const auto [first, last] =
            std::equal_range(refines.begin(), refines.end(), refinement{id, 0, {}, {}, {}},
                             [](const refinement &a, const refinement &b) { return a.id < b.id; });
        e.refined_by = std::span<const refinement>(refines.data() + (first - refines.begin()),
                                                   static_cast<size_t>(last - first));
    }
}

void opf_reader::titles() {
    const element_info *main = nullptr, *first = nullptr, *subtitle = nullptr;
    for (const element_info &e : elements) {
        if (e.local != "title" || blank(text(e.node)))
            continue;
        std::string_view type = refined(e, "title-type").value_or("");
        if (type == "main" && !main)
            main = &e;
        else if (type == "subtitle" && !subtitle)
            subtitle = &e;
        if (!first)
            first = &e;
    }
    const element_info *chosen = main ? main : first;
    if (chosen) {
        b.set_line(b.title, "title", text(chosen->node));
        if (opt_view sort = refined(*chosen, "file-as"))
            b.set_line(b.title_sort, "title_sort", *sort);
        else if (opt_view attr_sort = opf_attr(*chosen, f_file_as))
            b.set_line(b.title_sort, "title_sort", *attr_sort);
    }
    if (subtitle && subtitle != chosen)
        b.set_line(b.subtitle, "subtitle", text(subtitle->node));
}

void opf_reader::contributor(const element_info &e, bool creator) {
    record::contributor c;
    c.name = text(e.node);
    c.creator = creator;
    c.source = creator ? "dc:creator" : "dc:contributor";
    for (const refinement &r : e.refined_by) {
        if (r.property == "role" && !r.value.empty())
            c.roles.push_back(lowered(r.value));
        else if (r.property == "file-as" && !c.file_as && !r.value.empty())
            c.file_as = r.value;
        else if (r.property == "display-seq" && !c.display_seq)
            if (auto seq = norm::series_number(r.value); seq && *seq == static_cast<long>(*seq))
                c.display_seq = static_cast<long>(*seq);
    }
    if (c.roles.empty())
        if (opt_view role = opf_attr(e, f_role))
            c.roles.push_back(lowered(collapsed(*role)));
    if (!c.file_as)
        c.file_as = owned(opf_attr(e, f_file_as));
    b.add_contributor(std::move(c));
}

void opf_reader::identifier(const element_info &e) {
    std::string raw(text(e.node));
    std::string_view onix;
    for (const refinement &r : e.refined_by)
        if (r.property == "identifier-type" && onix.empty())
            onix = r.value;
    norm::resolved_identifier r = norm::resolve_identifier(raw, onix, e.attr(f_scheme), "");
    bool unique = !unique_id.empty() && collapsed(e.attr(f_id)) == unique_id;
    if (unique && b.epub && !b.epub->unique_identifier)
        b.epub->unique_identifier = b.line("epub", raw);
    b.add_identifier({std::move(r.scheme), std::move(r.scheme_raw), std::move(r.value),
                      std::move(raw), r.valid, unique, "dc:identifier"});
}

void opf_reader::date(const element_info &e) {
    opt_view event = opf_attr(e, f_event);
    record::date_role role = record::date_role::undated;
    if (event) {
        std::string lower_event = lowered(collapsed(*event));
        role = lower_event == "publication"    ? record::date_role::publication
               : lower_event == "modification" ? record::date_role::modification
                                               : record::date_role::other;
    } else if (epub3) {
        // EPUB 3 has one dc:date, the publication date.
        event = "publication";
        role = record::date_role::publication;
    }
    b.add_date(text(e.node), event, "dc:date", role);
}

void opf_reader::subject(const element_info &e) {
    opt_view authority = refined(e, "authority");
    opt_view term = refined(e, "term");
    if (!authority)
        authority = opf_attr(e, f_authority);
    if (!term)
        term = opf_attr(e, f_term);
    b.add_subject(text(e.node), owned(authority), owned(term), "dc:subject");
}

// Series collections first, then calibre's series (each with the
// series_index after it and before the next series, else the first one),
// then the other collections.
void opf_reader::series() {
    std::vector<record::series_entry> others;
    std::vector<std::pair<std::string_view, opt_view>> calibre;
    opt_view first_index;
    for (const element_info &e : elements) {
        if (e.local != "meta")
            continue;
        if (e.name == "calibre:series") {
            calibre.emplace_back(e.attr(f_content), std::nullopt);
        } else if (e.name == "calibre:series_index") {
            std::string_view index = collapsed(e.attr(f_content));
            if (index.empty())
                continue;
            if (!first_index)
                first_index = index;
            if (!calibre.empty() && !calibre.back().second)
                calibre.back().second = index;
        } else if (e.property == "belongs-to-collection") {
            std::string_view type = refined(e, "collection-type").value_or("");
            record::series_entry s{std::string(text(e.node)), owned(refined(e, "group-position")),
                                   std::nullopt, std::nullopt, "belongs-to-collection"};
            if (type == "series") {
                s.type = "series";
                b.add_series(std::move(s));
            } else {
                if (type == "set")
                    s.type = "set";
                others.push_back(std::move(s));
            }
        }
    }
    for (auto &[name, index] : calibre)
        b.add_series({std::string(name), owned(index ? index : first_index), std::string("series"),
                      std::nullopt, "calibre:series"});
    for (record::series_entry &s : others)
        b.add_series(std::move(s));
}

void opf_reader::meta(const element_info &e) {
    if (e.property == "dcterms:modified" && e.refines.empty()) {
        b.add_date(text(e.node), "modification", "dcterms:modified",
                   record::date_role::modified_meta);
    } else if (e.property == "rendition:layout" && !b.layout) {
        std::string_view v = collapsed(text(e.node));
        if (v == "reflowable" || v == "pre-paginated")
            b.layout = v;
    } else if (e.name == "calibre:title_sort" && !b.title_sort) {
        b.set_line(b.title_sort, "title_sort", e.attr(f_content));
    }
}

void opf_reader::element(const element_info &e) {
    std::string_view local = e.local;
    if (local == "creator" || local == "contributor")
        contributor(e, local == "creator");
    else if (local == "language")
        b.add_language(text(e.node), "dc:language");
    else if (local == "identifier")
        identifier(e);
    else if (local == "date")
        date(e);
    else if (local == "publisher")
        b.set_line(b.publisher, "publisher", text(e.node));
    else if (local == "rights")
        b.set_line(b.rights, "rights", text(e.node));
    else if (local == "subject")
        subject(e);
    else if (local == "description")
        b.set_description(text(e.node), record::description_form::markup);
    else if (local == "meta")
        meta(e);
}

// The item id that the first cover meta names, or "".
std::string_view opf_reader::cover_id() {
    for (const element_info &e : elements) {
        if (e.local != "meta")
            continue;
        if (e.name == "cover" && !e.attr(f_content).empty())
            return e.attr(f_content);
        if (e.property == "cover")
            if (std::string_view id = collapsed(text(e.node)); !id.empty())
                return id;
    }
    return {};
}

#if defined(__x86_64__)
// The places at .. at + 15 (from skip on) where text holds word[0] and,
// word.size() - 1 bytes on, word's last byte, as bits.
unsigned sse2_ends_match(const char *p, std::string_view word) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + word.size() - 1));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpeq_epi8(a, _mm_set1_epi8(word[0])), _mm_cmpeq_epi8(b, _mm_set1_epi8(word.back())))));
}

// The first place of `bits` (bit k for place at + k) where word stands, or
// npos.
size_t first_match(std::string_view text, std::string_view word, size_t at, unsigned bits) {
    for (; bits; bits &= bits - 1) {
        const size_t k = at + static_cast<size_t>(std::countr_zero(bits));
        if (std::memcmp(text.data() + k, word.data(), word.size()) == 0)
            return k;
    }
    return std::string_view::npos;
}

// find_word's places from i on, 16 at a time, while 16 of them are left; i
// is moved past those looked at.
size_t sse2_find(std::string_view text, std::string_view word, size_t &i, size_t starts) {
    for (; i + 16 <= starts; i += 16)
        if (const size_t k = first_match(text, word, i, sse2_ends_match(text.data() + i, word));
            k != std::string_view::npos)
            return k;
    return std::string_view::npos;
}

// find_word's places 32 at a time, in one loop with the word's bytes
// loaded once.
__attribute__((target("avx2"))) size_t avx2_find(std::string_view text, std::string_view word,
                                                 size_t &i, size_t starts) {
    const __m256i first = _mm256_set1_epi8(word[0]), last = _mm256_set1_epi8(word.back());
    const char *p = text.data();
    const size_t tail = word.size() - 1;
    size_t at = i;
    for (; at + 32 <= starts; at += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + at + tail));
        const auto bits = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        if (bits)
            if (const size_t k = first_match(text, word, at, bits); k != std::string_view::npos) {
                i = at;
                return k;
            }
    }
    i = at;
    return std::string_view::npos;
}
#endif

// Where word (not empty) first stands in text at or after from, or npos.
// Many places are tried at once by their first and last bytes; only where
// both match are the bytes between compared.
size_t find_word(std::string_view text, std::string_view word, size_t from = 0) {
    if (from > text.size() || word.size() > text.size() - from)
        return std::string_view::npos;
    const size_t starts = text.size() - (word.size() - 1);
    size_t i = from;
#if defined(__x86_64__)
    if (starts - i >= 16) {
        size_t k = cpu().avx2 ? avx2_find(text, word, i, starts) : std::string_view::npos;
        if (k == std::string_view::npos)
            k = sse2_find(text, word, i, starts);
        if (k != std::string_view::npos || i == starts)
            return k;
        // The last places by one step that ends with them.
        const size_t at = starts - 16;
        return first_match(text, word, at,
                           sse2_ends_match(text.data() + at, word) & (~0u << (i - at)));
    }
#endif
    for (; i < starts; ++i)
        if (text[i] == word[0] && std::memcmp(text.data() + i, word.data(), word.size()) == 0)
            return i;
    return std::string_view::npos;
}

// True when text holds word (not empty).
bool holds(std::string_view text, std::string_view word) {
    return find_word(text, word) != std::string_view::npos;
}

// False when the item whose start tag this is can be neither the cover nor
// the first image: the words that would make it one are not in the tag (a
// tag with references is read whole, since they may spell them).
// "cover-image" and "image/" both hold "image", which few tags do, and so
// does the id a cover meta names, often (id_image).
bool may_be_cover(std::string_view tag, std::string_view id, bool id_image, bool have_image) {
    if (std::memchr(tag.data(), '&', tag.size()))
        return true;
    const bool image = holds(tag, "image");
    if (!id.empty() && (image || !id_image) && holds(tag, id))
        return true;
    return image && (holds(tag, "cover-image") || (!have_image && holds(tag, "image/")));
}

// Where in the document the next item that may_be_cover lets through can
// stand at the earliest: at the next '&', at the cover id (when it holds no
// "image", or once an image was found), and at "image" until an image was
// found, "cover-image" after. The items before it are read by no one. Each
// word is looked for again only once the reading has passed the place found
// for it, so that all the searches together read the document once.
class cover_candidates {
  public:
    cover_candidates(std::string_view doc, std::string_view id, bool id_image)
        : doc_(doc), id_(id), id_image_(id_image) {}

    size_t from(size_t pos, bool have_image) {
        size_t at = next(amp_, pos, "&");
        if (!id_.empty() && (!id_image_ || have_image))
            at = std::min(at, next(id_at_, pos, id_));
        return std::min(at, have_image ? next(cover_image_, pos, "cover-image")
                                       : next(image_, pos, "image"));
    }

  private:
    struct place {
        size_t at = 0;
        bool found = false; // whether at holds a search's answer
    };
    size_t next(place &p, size_t pos, std::string_view word) {
        if (!p.found || p.at < pos) {
            p.at = std::min(word.size() == 1 ? find_byte(pos, word[0]) : find_word(doc_, word, pos),
                            doc_.size());
            p.found = true;
        }
        return p.at;
    }
    size_t find_byte(size_t pos, char c) const {
        const void *hit =
            pos < doc_.size() ? std::memchr(doc_.data() + pos, c, doc_.size() - pos) : nullptr;
        return hit ? static_cast<size_t>(static_cast<const char *>(hit) - doc_.data())
                   : doc_.size();
    }

    std::string_view doc_, id_;
    bool id_image_;
    place amp_, id_at_, image_, cover_image_;
};

// The cover as the book object decides it: the item that the cover meta
// names or that has the cover-image property, else the first image. The
// items are read from the document, not built, and only as far as the cover.
void opf_reader::cover() {
    static constexpr std::array<std::string_view, 4> k_item = {"properties", "id", "media-type",
                                                               "href"};
    static constexpr xml_attr_names k_item_names{k_item};
    const std::string_view id = cover_id();
    const bool id_image = holds(id, "image");
    manifest = t.descendant(0, "manifest");
    if (manifest == none)
        return;
    std::array<opt_view, 4> item, chosen, first_image;
    bool have_image = false;
    const char *source = nullptr;
    cover_candidates candidates(t.at(0).inner, id, id_image);
    manifest_end = t.each_child_tag_skipping(
        manifest,
        [&](const xml_tree::tag &tag) {
            if (tag.local != "item" || !may_be_cover(tag.text, id, id_image, have_image))
                return true;
            xml_tree::tag_attrs(tag.text, k_item_names, item, keep);
            if (item[0].value_or("").find("cover-image") != std::string_view::npos)
                source = "cover-image";
            else if (!id.empty() && item[1].value_or("") == id)
                source = "meta-cover";
            if (source) {
                chosen = item;
                return false;
            }
            if (!have_image && item[2].value_or("").substr(0, 6) == "image/" &&
                !item[3].value_or("").empty()) {
                first_image = item;
                have_image = true;
            }
            return true;
        },
        [&](size_t pos) { return candidates.from(pos, have_image); });
    if (!source && have_image) {
        chosen = first_image;
        source = "first-image";
    }
    if (!source)
        return;
    b.cover_info.source = source;
    b.cover_info.ref = b.line("cover", chosen[3].value_or(""));
    b.cover_info.media_type = b.line("cover", chosen[2].value_or(""));
}

// The spine's start tag: the first spine of the tree (one before the
// manifest, or any when no manifest stopped the tree), else the first one
// after the manifest. Where the reading of the items stopped at the cover,
// the manifest ends at the last end tag of its name in the text: a package
// has one manifest, and its items hold no markup.
std::string_view opf_reader::spine_tag() {
    if (node_id spine = t.descendant(0, "spine"); spine != none)
        return t.at(spine).tag;
    if (manifest == none)
        return {};
    const std::string_view doc = t.at(0).inner;
    if (manifest_end == xml_tree::npos)
        manifest_end = xml_last_end_tag_by_text(doc, t.at(manifest));
    if (manifest_end == xml_tree::npos) // none: the spine is looked for from the items
        manifest_end = static_cast<size_t>(t.at(manifest).inner.data() - doc.data());
    return xml_first_start_tag(doc.substr(manifest_end), "spine");
}

void opf_reader::spine() {
    const std::string_view tag = spine_tag();
    if (tag.empty())
        return;
    static constexpr std::array<std::string_view, 1> k_spine = {"page-progression-direction"};
    static constexpr xml_attr_names k_spine_names{k_spine};
    std::array<opt_view, 1> v;
    xml_tree::tag_attrs(tag, k_spine_names, v, keep);
    std::string_view dir = collapsed(v[0].value_or(""));
    if (dir == "ltr" || dir == "rtl")
        b.page_progression = dir;
}

void opf_reader::run() {
    node_id package = t.descendant(0, "package");
    b.epub.emplace();
    if (package != none) {
        static constexpr std::array<std::string_view, 2> k_package = {"version",
                                                                      "unique-identifier"};
        std::array<opt_view, 2> v;
        t.attrs(package, k_package, v, keep);
        b.epub->version = collapsed(v[0].value_or(""));
        unique_id = collapsed(v[1].value_or(""));
    }
    epub3 = !b.epub->version.empty() && b.epub->version[0] >= '3';
    gather();
    titles();
    for (const element_info &e : elements)
        element(e);
    series();
    cover();
    spine();
}

} // namespace

void opf_record(record::book &b, std::string_view doc) {
    // The reader looks at these and nothing else: the tree stops once it has
    // them, before the manifest's items (see cover and spine_tag).
    static constexpr std::array<std::string_view, 1> k_whole = {"metadata"};
    static constexpr std::array<std::string_view, 2> k_started = {"package", "manifest"};
    xml_tree t(doc, {k_whole, k_started});
    opf_reader{b, t, {}, {}, {}, false, {}, none, xml_tree::npos}.run();
}

} // namespace quelvant
