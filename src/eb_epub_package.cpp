// SPDX-License-Identifier: MIT
// The book object's fields from the package document, gathered in one forward
// pass over its tags. Each field keeps the meaning of a search of its own
// from the document's start: the first element called dc:title (else title)
// gives the title, and so on; the metas are walked from each one's '>' to the
// next "<meta", and the manifest items likewise. The pass lets those searches
// share one reading, and stops once nothing still open can change a field.
// What a field still waits for (the text of a tag name, a cover id, an image
// type) is looked up ahead at memory speed, so that tags which cannot matter
// are neither read nor walked to.
#include "eb_epub_package.h"
#include "eb_markup.h"

#include <algorithm>
#include <cstring>
#include <optional>

using namespace quelvant;

namespace {

// Fixed buffers; a longer value is cut to the size minus one byte.
constexpr size_t k_meta_name_size = 128;
constexpr size_t k_meta_content_size = 256;
constexpr size_t k_meta_property_size = 128;
constexpr size_t k_cover_id_size = 128;
constexpr size_t k_item_id_size = 128;
constexpr size_t k_item_properties_size = 256;
constexpr size_t k_item_media_type_size = 128;

struct range {
    const char *begin;
    const char *end;
};

// One start tag: from its '<' to its first '>'.
struct tag_span {
    const char *lt;
    const char *gt;
};

// Whether strstr is checked by a sanitizer, which measures the whole rest of
// the document on every call, hit or not.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define EB_PACKAGE_SEARCH_WINDOWS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define EB_PACKAGE_SEARCH_WINDOWS 1
#endif
#endif
#ifndef EB_PACKAGE_SEARCH_WINDOWS
#define EB_PACKAGE_SEARCH_WINDOWS 0
#endif

// Searches of the document [begin, end), which a NUL byte follows, each
// costing about the distance from its start to its hit (or to the end). A
// plain build asks strstr, which stops at the hit or at the next NUL; the
// NUL bytes are found once for the whole pass, not measured again after
// every miss. Under a sanitizer, memmem looks through windows that double
// in size.
class text_finder {
  public:
    explicit text_finder(range doc) : doc_(doc) {}

    // The first place text (len bytes, no NUL among them) stands in
    // [from, end), or null.
    const char *find(const char *from, const char *text, size_t len) {
        if constexpr (EB_PACKAGE_SEARCH_WINDOWS)
            return find_in_windows(from, text, len);
        for (const char *p = from; p < doc_.end; p = nul_at_or_after(p) + 1)
            if (const char *hit = std::strstr(p, text))
                return hit;
        return nullptr;
    }

  private:
    const char *find_in_windows(const char *from, const char *text, size_t len) const {
        size_t window = 256;
        for (const char *p = from; p < doc_.end; window *= 2) {
            const size_t n = std::min(window, static_cast<size_t>(doc_.end - p));
            if (const void *hit = ::memmem(p, n, text, len))
                return static_cast<const char *>(hit);
            if (n == static_cast<size_t>(doc_.end - p))
                return nullptr;
            p += n - (len - 1); // a text that starts in this window's tail
        }
        return nullptr;
    }
    // The first NUL at or after p: one found before is kept, as the places
    // asked only move forward.
    const char *nul_at_or_after(const char *p) {
        if (!(nul_ && nul_from_ <= p && p <= nul_)) {
            const void *nul = std::memchr(p, '\0', static_cast<size_t>(doc_.end - p));
            nul_from_ = p;
            nul_ = nul ? static_cast<const char *>(nul) : doc_.end;
        }
        return nul_;
    }
    range doc_;
    const char *nul_from_ = nullptr, *nul_ = nullptr; // [nul_from_, nul_) holds no NUL
};

// Where a text next stands in the document, asked at places that only move
// forward: it is searched again only once a place has passed it, so a whole
// pass searches the document once per text.
class text_ahead {
  public:
    // The text is '<' and name for a tag name (lt set), else name; either
    // cut to 63 bytes, which still stands wherever the whole text does.
    text_ahead(const char *name, text_finder &finder, bool lt) : finder_(&finder) {
        text_[0] = '<';
        copy_cut(text_ + (lt ? 1 : 0), sizeof text_ - (lt ? 1 : 0), name);
        len_ = std::strlen(text_);
    }
    // True when the text stands at or after from.
    bool at_or_after(const char *from) {
        if (!searched_ || (at_ && at_ < from)) {
            at_ = finder_->find(from, text_, len_);
            searched_ = true;
        }
        return at_ != nullptr;
    }
    // True when the text stands wholly inside [from, to); from is never
    // before a place asked earlier.
    bool inside(const char *from, const char *to) { return at_or_after(from) && at_ + len_ <= to; }
    // Where the text first stands at or after from, or null.
    const char *next(const char *from) { return at_or_after(from) ? at_ : nullptr; }

  private:
    text_finder *finder_;
    char text_[64];
    size_t len_;
    const char *at_ = nullptr;
    bool searched_ = false;
};

// The start tags of one name as a walk meets them that searches on from each
// tag's '>': a tag that starts inside the one before is not met, and the walk
// ends at a tag without '>' (no tag after it has one either).
class tag_walk {
  public:
    tag_walk(const char *name, range doc) : name_(name), len_(std::strlen(name)), doc_(doc) {}

    // The tag at lt when the walk meets it, for the '<' bytes of the document
    // asked in order.
    std::optional<tag_span> meet(const char *lt) {
        if (ended_ || lt < from_ || !is_start_tag(lt, doc_.end, name_, len_))
            return std::nullopt;
        const char *gt = find_byte(lt, doc_.end, '>');
        if (!gt) {
            ended_ = true;
            return std::nullopt;
        }
        from_ = gt;
        return tag_span{lt, gt};
    }
    bool ended() const { return ended_; }

  private:
    const char *name_;
    size_t len_;
    range doc_;
    const char *from_ = doc_.begin;
    bool ended_ = false;
};

// ---- the fields of one element --------------------------------------------

// A field that the first element of a name gives, or failing that (none, or
// one without text) the first element of a second name.
struct text_field {
    const char *name;
    const char *fallback;
    char *eb_meta::*slot;
};

constexpr text_field k_text_fields[] = {{"dc:title", "title", &eb_meta::title},
                                        {"dc:creator", "creator", &eb_meta::author},
                                        {"dc:language", "language", &eb_meta::language}};
constexpr size_t k_text_field_count = std::size(k_text_fields);

class first_text {
  public:
    first_text(const text_field &field, range doc, text_finder &finder)
        : field_(field), doc_(doc), name_len_(std::strlen(field.name)),
          fallback_len_(std::strlen(field.fallback)), name_ahead_(field.name, finder, true),
          fallback_ahead_(field.fallback, finder, true) {}

    void meet(const char *lt) {
        if (!seen_ && is_start_tag(lt, doc_.end, field_.name, name_len_)) {
            seen_ = true;
            text_ = text_at(lt, field_.name);
        } else if (!fallback_ && is_start_tag(lt, doc_.end, field_.fallback, fallback_len_)) {
            fallback_ = lt;
        }
    }
    // True once no element from `from` on can change the field: an element
    // of either name can only start where "<name" stands.
    bool settled(const char *from) {
        if (seen_ && (text_ || fallback_))
            return true;
        return !(!seen_ && name_ahead_.at_or_after(from)) &&
               !(!fallback_ && fallback_ahead_.at_or_after(from));
    }
    c_str take() { return text_ ? std::move(text_) : text_at(fallback_, field_.fallback); }
    char *eb_meta::*slot() const { return field_.slot; }

  private:
    // What tag_text gives for the document from the element at lt on.
    c_str text_at(const char *lt, const char *name) const {
        return lt ? tag_text(lt, static_cast<size_t>(doc_.end - lt), name) : nullptr;
    }
    const text_field &field_;
    range doc_;
    size_t name_len_, fallback_len_;
    text_ahead name_ahead_, fallback_ahead_;
    bool seen_ = false;
    c_str text_;
    const char *fallback_ = nullptr;
};

// ---- metas -----------------------------------------------------------------

struct meta_attrs {
    char name[k_meta_name_size];
    char content[k_meta_content_size];
    char property[k_meta_property_size];
    explicit meta_attrs(tag_span t) {
        attr_request wanted[] = {{"name", name, sizeof name},
                                 {"content", content, sizeof content},
                                 {"property", property, sizeof property}};
        read_attrs(t.lt, t.gt, wanted, std::size(wanted));
    }
};

// The content attribute as text: entities decoded, null when that leaves
// nothing.
c_str content_text(const meta_attrs &m) {
    return decoded_copy(m.content, std::strlen(m.content));
}

// The text of the meta element starting at t, or null: what tag_text gives
// from the tag on. Its end tag is found through one record of the document's
// metas rather than by a search to the document's end for every meta that
// has none.
c_str meta_text(tag_span t, unclosed_elements &metas) {
    if (t.gt[-1] == '/')
        return copy_text("");
    const char *close = metas.close_of(t.gt + 1);
    return close ? element_text(t.gt + 1, close) : nullptr;
}

// The first qualifying meta wins each field, whether it uses the calibre or
// the EPUB 3 collection convention.
void take_series(tag_span t, const meta_attrs &m, unclosed_elements &metas, eb_meta *meta) {
    if (std::strcmp(m.name, "calibre:series") == 0 && !meta->series) {
        if (c_str content = content_text(m)) {
            meta->series = content.release();
            return;
        }
    }
    if (std::strcmp(m.name, "calibre:series_index") == 0 && !meta->series_index) {
        if (c_str content = content_text(m)) {
            meta->series_index = content.release();
            return;
        }
    }
    if (std::strcmp(m.property, "belongs-to-collection") == 0 && !meta->series)
        meta->series = meta_text(t, metas).release();
    else if (std::strcmp(m.property, "group-position") == 0 && !meta->series_index)
        meta->series_index = meta_text(t, metas).release();
}

// The cover's item id from a meta that names it, into cover_id; false when
// the meta names none.
bool take_cover_id(tag_span t, const meta_attrs &m, unclosed_elements &metas, char *cover_id,
                   size_t size) {
    if (std::strcmp(m.name, "cover") == 0) {
        if (c_str content = content_text(m)) {
            copy_cut(cover_id, size, content.get());
            return true;
        }
    }
    if (std::strcmp(m.property, "cover") == 0) {
        c_str text = meta_text(t, metas);
        if (text && text.get()[0]) {
            copy_cut(cover_id, size, text.get());
            return true;
        }
    }
    return false;
}

// ---- manifest items --------------------------------------------------------

// What an item's tag says, as far as it is asked: its id only where a cover
// id is known to compare it with, its media type only while the first image
// is still looked for, its href only for the item that is chosen. Fields not
// asked for read as "".
class item_attrs {
  public:
    item_attrs(tag_span t, bool want_id, bool want_media_type) : tag_(t) {
        id_[0] = media_type_[0] = '\0';
        attr_request wanted[3] = {{"properties", properties_, sizeof properties_}};
        size_t n = 1;
        if (want_id)
            wanted[n++] = {"id", id_, sizeof id_};
        if (want_media_type)
            wanted[n++] = {"media-type", media_type_, sizeof media_type_};
        read_attrs(t.lt, t.gt, wanted, n);
    }
    // The item is the cover: the one the cover id names, or an EPUB 3
    // cover image.
    bool is_cover(const char *cover_id) const {
        return (cover_id[0] && std::strcmp(cover_id, id_) == 0) ||
               std::strstr(properties_, "cover-image");
    }
    // The item stands in for a cover when the document names none.
    bool is_image() { return std::strncmp(media_type_, "image/", 6) == 0 && href()[0]; }
    const char *href() {
        if (!href_read_) {
            attr_request wanted{"href", href_, sizeof href_};
            read_attrs(tag_.lt, tag_.gt, &wanted, 1);
            href_read_ = true;
        }
        return href_;
    }

  private:
    tag_span tag_;
    char id_[k_item_id_size];
    char properties_[k_item_properties_size];
    char media_type_[k_item_media_type_size];
    char href_[k_item_href_size];
    bool href_read_ = false;
};

// The href of the first item that is the cover by is_cover, or null.
c_str first_cover_item(range doc, const char *cover_id) {
    tag_walk items("item", doc);
    for (const char *p = doc.begin; !items.ended(); ++p) {
        p = find_byte(p, doc.end, '<');
        if (!p)
            break;
        if (std::optional<tag_span> t = items.meet(p)) {
            item_attrs item(*t, cover_id[0] != '\0', false);
            if (item.is_cover(cover_id))
                return copy_text(item.href());
        }
    }
    return nullptr;
}

// ---- the pass ----------------------------------------------------------------

class package_pass {
  public:
    package_pass(range doc, eb_meta *meta)
        : doc_(doc), meta_(meta), finder_(doc), texts_{first_text(k_text_fields[0], doc, finder_),
                                                       first_text(k_text_fields[1], doc, finder_),
                                                       first_text(k_text_fields[2], doc, finder_)} {
    }

    c_str run() {
        for (const char *p = doc_.begin;; ++p) {
            const bool others = texts_open(p) || metas_open(p);
            if (!others && !items_open(p))
                break;
            if (!others)
                p = past_unchosen_items(p);
            p = find_byte(p, doc_.end, '<');
            if (!p)
                break;
            meet(p);
        }
        for (first_text &t : texts_)
            replace_str(meta_->*t.slot(), t.take());
        return cover_href();
    }

  private:
    // Each of these asks whether a tag starting at or after `from` can still
    // change a field.
    bool texts_open(const char *from) {
        for (first_text &t : texts_)
            if (!t.settled(from))
                return true;
        return false;
    }
    // A meta can still set the series, its index or the cover id.
    bool metas_open(const char *from) {
        return !metas_.ended() && !(meta_->series && meta_->series_index && cover_id_found_) &&
               meta_tags_.at_or_after(from);
    }
    // An item can still be the cover, or stand in for it. Once an image
    // stands in, only a cover can change the choice: while no cover id is
    // known, only an item that says "cover-image". Should a later meta name
    // an id, cover_href walks the items again for it, so they stay closed.
    bool items_open(const char *from) {
        if (items_closed_ || items_.ended() || cover_)
            return false;
        items_closed_ = image_ && !cover_id_[0] && !cover_image_.at_or_after(from);
        return !items_closed_;
    }

    void meet(const char *lt) {
        for (first_text &t : texts_)
            if (!t.settled(lt))
                t.meet(lt);
        if (metas_open(lt))
            if (std::optional<tag_span> t = metas_.meet(lt))
                meet_meta(*t);
        if (items_open(lt))
            if (std::optional<tag_span> t = items_.meet(lt))
                meet_item(*t);
    }

    void meet_meta(tag_span t) {
        meta_attrs m(t);
        if (!cover_id_found_) {
            cover_id_found_ = take_cover_id(t, m, meta_ends_, cover_id_, sizeof cover_id_);
            if (cover_id_found_)
                cover_id_text_.emplace(cover_id_, finder_, false);
        }
        if (!meta_->series || !meta_->series_index)
            take_series(t, m, meta_ends_, meta_);
    }

    // An item met before the cover id is known is judged without it; should
    // a later meta name one, the items are walked again once it is known.
    void meet_item(tag_span t) {
        if (!may_be_chosen(t)) {
            judged_without_id_ |= !cover_id_found_;
            return;
        }
        item_attrs item(t, cover_id_[0] != '\0', !image_);
        if (item.is_cover(cover_id_)) {
            cover_ = copy_text(item.href());
            return;
        }
        judged_without_id_ |= !cover_id_found_;
        if (!image_ && item.is_image())
            image_ = copy_text(item.href());
    }

    // Where the walk may go on from when only the items are still open: just
    // past the last '>' before the next place where a text that chooses an
    // item stands. Every tag that starts before that '>' ends at it or
    // before, so it holds no such text and cannot be chosen, and the walk
    // meets the same tags after it as it would have. The end of the document
    // when no such text stands ahead.
    const char *past_unchosen_items(const char *from) {
        const char *next = next_image_text(from);
        if (cover_id_text_)
            if (const char *at = cover_id_text_->next(from); at && (!next || at < next))
                next = at;
        const char *gt =
            next ? static_cast<const char *>(::memrchr(from, '>', static_cast<size_t>(next - from)))
                 : doc_.end - 1;
        if (!gt || gt < from)
            return from;
        judged_without_id_ |= !cover_id_found_; // as each of the items passed would be
        return gt + 1;
    }

    // False when the item's tag cannot hold what would make it the cover or
    // the image that stands in: every attribute value lies inside the tag, so
    // "cover-image", the cover id or "image/" must stand there.
    bool may_be_chosen(tag_span t) {
        return image_text_inside(t) || (cover_id_text_ && cover_id_text_->inside(t.lt, t.gt));
    }

    // While no image stands in, one search for "image" answers for both
    // texts that choose an item by its type or its properties: "image/"
    // starts with it and "cover-image" ends with it, so either may start
    // from k_cover_prefix bytes before it on. Once an image stands in, only
    // "cover-image" is looked for, from there on.
    static constexpr size_t k_cover_prefix = sizeof "cover-" - 1;
    const char *next_image_text(const char *from) {
        if (image_)
            return cover_image_.next(from);
        const char *at = image_word_.next(from);
        if (!at)
            return nullptr;
        return static_cast<size_t>(at - from) >= k_cover_prefix ? at - k_cover_prefix : from;
    }
    bool image_text_inside(tag_span t) {
        return image_ ? cover_image_.inside(t.lt, t.gt) : image_word_.inside(t.lt, t.gt);
    }

    c_str cover_href() {
        if (judged_without_id_ && cover_id_found_)
            if (c_str href = first_cover_item(doc_, cover_id_))
                return href;
        return cover_ ? std::move(cover_) : std::move(image_);
    }

    range doc_;
    eb_meta *meta_;
    text_finder finder_;
    first_text texts_[k_text_field_count];
    tag_walk metas_{"meta", doc_}, items_{"item", doc_};
    unclosed_elements meta_ends_{doc_.end, "meta"};
    text_ahead meta_tags_{"meta", finder_, true}, cover_image_{"cover-image", finder_, false},
        image_word_{"image", finder_, false};
    std::optional<text_ahead> cover_id_text_;
    char cover_id_[k_cover_id_size] = "";
    bool cover_id_found_ = false;
    bool judged_without_id_ = false;
    bool items_closed_ = false;
    c_str cover_, image_;
};

} // namespace

namespace quelvant {

c_str read_package_fields(const char *begin, const char *end, eb_meta *meta) {
    return package_pass({begin, end}, meta).run();
}

} // namespace quelvant
