// SPDX-License-Identifier: MIT
// The walk of our own PDF reader, step for step the one the qpdf reader
// makes (eb_pdf_meta.cpp, eb_pdf_cover.cpp), over pdf_objects.
#include "eb_pdf_lazy.h"
#include "eb_internal.h"
#include "eb_pdf_content.h"
#include "eb_pdf_objects.h"

#include <cmath>

namespace quelvant {

namespace {

using namespace pdf_syntax;

// Gathers a PDF's metadata and its cover, the one large image drawn on page 1, by walking objects
// that pdf_objects resolves on demand. read_pdf_facts_lazy() builds both and calls metadata()
// before cover(), an order the walk needs because metadata() sets root_, where the search for the
// first page starts. An entry that is merely absent or of another kind mostly leaves its fact
// unset, while giving up throws fallback, which ends the reading with false.
class lazy_walk {
  public:
    explicit lazy_walk(pdf_objects &o) : o_(o) {}
    void metadata(pdf_facts &facts);
    void cover(bool want_cover, pdf_facts &facts);

  private:
    // The key of a dictionary, resolved; kind none when v is no dictionary.
    value key(const value &v, const char *name) { return o_.resolve(o_.dict_of(v).get(name)); }
    std::string text_of(const value &dict, const char *name);
    value first_page();
    value inherited(value page, const char *name);
    double box_area(const value &box);
    bool page_content(const value &page, std::string &out);
    bool data_of(const value &v, size_t cap, std::string &out, data_mode mode);

    pdf_objects &o_;
    value root_;
};

std::string lazy_walk::text_of(const value &dict, const char *name) {
    value v = key(dict, name);
    if (!v.is(kind::string) && !v.is(kind::hex_string))
        return {};
    return text_utf8(string_bytes(v));
}

// False when v is no stream or its data exceeds cap; a filter that cannot be undone gives up
// instead.
bool lazy_walk::data_of(const value &v, size_t cap, std::string &out, data_mode mode) {
    const pdf_object *s = o_.stream_of(v);
    return s && o_.stream_data(*s, cap, out, mode);
}

void lazy_walk::metadata(pdf_facts &facts) {
    root_ = o_.resolve(o_.trailer().get("/Root"));
    // qpdf refuses to open a document without these.
    if (!root_.is(kind::dict) || !key(root_, "/Pages").is(kind::dict))
        give_up("no catalog or page tree");
    facts.version = o_.version();
    value count = key(key(root_, "/Pages"), "/Count");
    // Checked before the cast; a count out of range leaves pages unset and the walk goes on.
    if (count.is(kind::integer) && count.number >= 0 && count.number <= k_max_pdf_pages)
        facts.pages = static_cast<long>(count.number);
    std::string xml;
    if (data_of(key(root_, "/Metadata"), k_max_pdf_stream, xml, data_mode::plain))
        facts.xmp = std::move(xml);
    value info = o_.resolve(o_.trailer().get("/Info"));
    // Returning before the emplace keeps a missing Info distinct from one whose fields are all
    // empty.
    if (!info.is(kind::dict))
        return;
    info_fields &f = facts.info.emplace();
    f.title = text_of(info, "/Title");
    f.author = text_of(info, "/Author");
    f.subject = text_of(info, "/Subject");
    f.keywords = text_of(info, "/Keywords");
    f.creator = text_of(info, "/Creator");
    f.producer = text_of(info, "/Producer");
    f.created = text_of(info, "/CreationDate");
    f.modified = text_of(info, "/ModDate");
}

// Follows the first kid down from the root until a node has no /Kids array, and takes that as the
// page without asking its /Type. An empty /Kids gives none, with no later sibling tried, and the
// depth limit ends a looping tree.
value lazy_walk::first_page() {
    value node = key(root_, "/Pages");
    for (int depth = 0; depth < k_max_page_depth && node.is(kind::dict); ++depth) {
        value kids = key(node, "/Kids");
        if (!kids.is(kind::array))
            return node;
        std::vector<value> first = array_items(kids.raw, 1);
        if (first.empty())
            return {};
        node = o_.resolve(first[0]);
    }
    return {};
}

// The nearest value wins, and a null one counts as absent, so the search moves on to /Parent.
value lazy_walk::inherited(value page, const char *name) {
    for (int depth = 0; depth < k_max_page_depth && page.is(kind::dict); ++depth) {
        value v = key(page, name);
        if (!v.is_null())
            return v;
        page = key(page, "/Parent");
    }
    return {};
}

double lazy_walk::box_area(const value &box) {
    if (!box.is(kind::array))
        return 0;
    bool more = false;
    // At most 4 items come back, so only more reveals a longer array.
    std::vector<value> items = array_items(box.raw, 4, &more);
    if (more || items.size() != 4)
        return 0;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        value n = o_.resolve(items[i]);
        if (!n.is_number())
            return 0;
        v[i] = n.numeric();
    }
    // The corners may come in either order: [0 792 612 0] multiplies to -484704 and gives 484704.
    return std::fabs((v[2] - v[0]) * (v[3] - v[1]));
}

// One part that is no stream, a missing /Contents included, fails the whole page and so leaves no
// cover.
bool lazy_walk::page_content(const value &page, std::string &out) {
    value contents = key(page, "/Contents");
    std::vector<value> streams;
    if (contents.is(kind::array))
        for (const value &item : array_items(contents.raw, 1024))
            streams.push_back(o_.resolve(item));
    else
        streams.push_back(contents);
    for (const value &s : streams) {
        std::string part;
        if (!data_of(s, k_max_pdf_stream - out.size(), part, data_mode::plain))
            return false;
        out += part;
        // Keeps the last token of one stream apart from the first of the next: "Q" and "q" must
        // not become "Qq".
        out += '\n';
    }
    return true;
}

void lazy_walk::cover(bool want_cover, pdf_facts &facts) {
    value page = first_page();
    std::string content;
    if (!page.is(kind::dict) || !page_content(page, content))
        return;
    pdf_drawing d = scan_pdf_content(content);
    if (d.other_images || d.images.size() != 1)
        return;
    double page_area = box_area(inherited(page, "/MediaBox"));
    // An unusable /MediaBox has area 0, which any image would pass without the first test. On a
    // page of 484704, an image under 242352 is no cover.
    if (page_area <= 0 || d.areas[0] < 0.5 * page_area)
        return;
    value xobjects = key(inherited(page, "/Resources"), "/XObject");
    const pdf_object *image = o_.stream_of(key(xobjects, ("/" + d.images[0]).c_str()));
    if (!image)
        return;
    value subtype = o_.resolve(o_.stream_dict(*image).get("/Subtype"));
    // A form is a stream under /XObject too, so the subtype has to be checked.
    if (!subtype.is(kind::name) || name_text(subtype) != "/Image")
        return;
    const char *type = pdf_stored_image_type(o_.filters(*image));
    if (!type)
        return;
    // Set before the bytes are read: a cover not wanted, or larger than the cap, still reports its
    // ref and type, with empty bytes.
    pdf_cover_facts &cover = facts.cover.emplace();
    cover.ref = "/" + d.images[0];
    cover.media_type = type;
    std::string bytes;
    if (want_cover && o_.stream_data(*image, EB_MAX_FILE_SIZE, bytes, data_mode::image))
        cover.bytes = std::move(bytes);
}

} // namespace

bool read_pdf_facts_lazy(byte_source &src, bool want_cover, pdf_facts &facts, const char **why) {
    try {
        pdf_objects objects(src);
        lazy_walk walk(objects);
        walk.metadata(facts);
        walk.cover(want_cover, facts);
        return true;
    } catch (const fallback &f) {
        // metadata() may have filled some facts before the throw.
        facts = pdf_facts();
        if (why)
            *why = f.why;
        return false;
    }
}

bool pdf_xref_entries_sound(byte_source &src) {
    try {
        pdf_objects objects(src);
        return objects.entries_sound();
    } catch (const fallback &) {
        // entries_sound() catches its own fallback; this one comes from the constructor, which
        // reads the header and the sections.
        return false;
    }
}

} // namespace quelvant
