// SPDX-License-Identifier: MIT
// The full metadata record of a book: everything a cataloguing host reads,
// as the readers find it. The readers add entries through the add_* members,
// which apply the texts' limits and the lists' caps and remember what they
// cut; finish() derives the summary keys (authors, isbn, asin, published,
// modified) once the book has been read. The `source` of an entry, like the
// format and the cover's source and type, is one of the readers' own names,
// which the JSON writer copies without an escape check.
#ifndef QUELVANT_EB_RECORD_H
#define QUELVANT_EB_RECORD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvant::record {

using opt_text = std::optional<std::string>;

// Byte limits of the texts and entry caps of the lists.
constexpr size_t k_line_limit = 4096;
constexpr size_t k_description_limit = 65536;
constexpr size_t k_max_contributors = 64;
constexpr size_t k_max_series = 16;
constexpr size_t k_max_languages = 16;
constexpr size_t k_max_identifiers = 32;
constexpr size_t k_max_subjects = 128;
constexpr size_t k_max_dates = 16;

struct contributor {
    std::string name;
    opt_text file_as;
    std::vector<std::string> roles;
    std::optional<long> display_seq;
    std::string source;
    // A creator (not a contributor) without a role counts as an author.
    bool creator = false;
};

struct series_entry {
    std::string name;
    opt_text index;
    opt_text type;
    opt_text parent;
    std::string source;
};

struct language {
    std::string tag;
    opt_text bcp47;
    opt_text iso639_2;
    std::string source;
};

struct identifier {
    opt_text scheme;
    opt_text scheme_raw;
    std::string value;
    std::string raw;
    std::optional<bool> valid;
    bool unique = false;
    std::string source;
};

struct date {
    std::string raw;
    opt_text iso;
    opt_text precision;
    opt_text event;
    std::string source;
};

// How a description is written: markup that may be HTML (or is plain text
// with references), FB2 annotation markup, or plain text in which '<' and
// '&' are only characters (PDF text strings).
enum class description_form { markup, fb2, plain };

struct description {
    std::string raw;
    std::string format;
    std::string text;
};

struct subject {
    std::string text;
    opt_text authority;
    opt_text term;
    std::string source;
};

struct cover {
    bool declared = false;
    opt_text source;
    opt_text ref;
    opt_text media_type;
    // What the image's own header says (its first bytes only are read): the
    // real type and the size in pixels; none when it cannot be read.
    opt_text type;
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
};

struct epub_part {
    std::string version;
    opt_text unique_identifier;
};

struct fb2_part {
    opt_text document_id;
    opt_text document_version;
    opt_text program_used;
    opt_text src_title;
    opt_text src_lang;
    opt_text book_name;
    opt_text city;
};

struct mobi_part {
    long version = 0;
    bool kf8 = false;
    bool hybrid = false;
    opt_text full_name;
    opt_text updated_title;
    opt_text cde_type;
    long text_encoding = 0;
    opt_text locale;
    // Set when the full name or the updated title is the record's title,
    // which then holds the text once (the slot above stays empty).
    bool full_name_is_title = false;
    bool updated_title_is_title = false;
};

struct comic_part {
    std::string archive;            // zip, rar, 7z or tar
    long pages = 0;                 // image members counted
    std::optional<long> page_count; // ComicInfo's PageCount
    bool comic_info = false;        // a ComicInfo.xml was read
    opt_text series_count;          // ComicInfo's Count
    opt_text volume;
    opt_text imprint;
    opt_text manga;
    opt_text age_rating;
    opt_text web;
};

struct pdf_part {
    opt_text version;
    long pages = 0;
    opt_text creator;
    opt_text producer;
    bool encrypted = false; // any security handler, even one that needs no password
    bool xmp = false;       // an XMP metadata stream was read
};

// The archive a book was read from, when the book itself lies inside one.
struct container_part {
    std::string type;   // zip
    std::string member; // the book's member name, as stored
};

// Where a date stands when published and modified are chosen: `undated`
// is a date without an event, `other` one with an event that is neither a
// publication nor a modification; `modified_meta` is dcterms:modified.
enum class date_role : unsigned char {
    other,
    undated,
    publication,
    written,
    modified_meta,
    modification,
    document,
    last_update
};

class list_room {
  public:
    std::pmr::memory_resource *resource() noexcept { return &lists_; }

  private:
    alignas(std::max_align_t) std::byte room_[4096];
    std::pmr::monotonic_buffer_resource lists_{room_, sizeof room_};
};

// The summary authors: names of the record's contributors entries, which
// outlive them, in their order. They compare with a list of texts.
struct name_list : std::pmr::vector<const std::string *> {
    using std::pmr::vector<const std::string *>::vector;
};
bool operator==(const name_list &names, const std::vector<std::string> &texts);

// The entry lists take their blocks from room inside the record first (most
// books' lists fit in it), so that a record costs few heap blocks; the room
// comes before the lists, which are destroyed first.
struct book : private list_room {
    template <class T> using list = std::pmr::vector<T>;

    std::string format;
    bool drm = false;
    opt_text title;
    opt_text subtitle;
    opt_text title_sort;
    name_list authors{resource()};
    list<contributor> contributors{resource()};
    list<series_entry> series{resource()};
    list<language> languages{resource()};
    list<identifier> identifiers{resource()};
    opt_text isbn;
    opt_text asin;
    opt_text publisher;
    // The summary dates: entries of `dates`, chosen by finish(), or null.
    const date *published = nullptr;
    const date *modified = nullptr;
    list<date> dates{resource()};
    std::optional<description> desc;
    list<subject> subjects{resource()};
    opt_text keywords;
    opt_text rights;
    opt_text page_progression;
    opt_text layout;
    cover cover_info;
    std::optional<epub_part> epub;
    std::optional<fb2_part> fb2;
    std::optional<mobi_part> mobi;
    std::optional<comic_part> comic;
    std::optional<pdf_part> pdf;
    std::optional<container_part> container;
    std::vector<std::string> repairs;
    std::vector<std::string> truncated;

    // The roles of dates, beside `dates`, for finish().
    std::array<date_role, k_max_dates> date_roles{};
    // A MOBI's asin is the book object's; finish() leaves it as it is.
    bool asin_fixed = false;

    // A single-line text for key: collapsed, cut to the line limit; nullopt
    // when nothing is left.
    opt_text line(std::string_view key, std::string_view text);
    // text itself made a single-line text for key, as line() makes it;
    // false when nothing is left.
    bool tidy(std::string &text, std::string_view key);
    // out set to text made a single-line text for key, as line() makes it;
    // false when nothing is left. Entries are filled in place with it.
    bool fill_line(std::string &out, std::string_view key, std::string_view text);
    // Sets a single-line key (title, publisher...) when it is still unset.
    void set_line(opt_text &slot, std::string_view key, std::string_view text);
    // Marks key as cut (once).
    void mark_truncated(std::string_view key);
    // True, and key marked as cut, when a list already holds limit entries.
    bool list_full(size_t count, size_t limit, std::string_view key);

    // Each false when the list is full (key marked) or the entry is empty.
    bool add_contributor(contributor &&c);
    // add_contributor for a name and file-as that are single-line texts
    // already (not yet cut to the limit).
    bool add_line_contributor(contributor &&c);
    bool add_series(series_entry s);
    bool add_language(std::string_view tag, std::string_view source);
    bool add_identifier(identifier &&id);
    // A new identifier entry with raw set from text, for the caller to fill
    // in place; null when the list is full (key marked) or text is blank.
    identifier *new_identifier(std::string_view text);
    bool add_date(std::string_view raw, std::optional<std::string_view> event,
                  std::string_view source, date_role role);
    bool add_subject(std::string_view text, opt_text authority, opt_text term,
                     std::string_view source);
    // The first non-empty description wins.
    void set_description(std::string_view raw, description_form form);

    // Derives authors, isbn, asin, published and modified.
    void finish();
};

// The record as compact JSON in a C allocation (free()), keys always present
// in their fixed order, invalid UTF-8 passed through. Throws bad_alloc.
char *to_json(const book &b);

} // namespace quelvant::record

namespace quelvant {

// The record as the readers see it (eb_readers.h names it).
struct full_record : record::book {};

} // namespace quelvant

#endif
