// SPDX-License-Identifier: MIT
#include "mobi_gen.h"

#include "gen_common.h"

#include <algorithm>
#include <cstring>

namespace ebgen {
namespace {

// Builds a Mobipocket file in memory by settling the number and size of the records first and
// appending their bytes afterwards. Record 0 refers to other records by number, not by offset, so
// it can be built before the offsets are known, and its finished size then places everything
// behind it. The list of sizes and the appended bytes must keep the same order, or the offsets
// point at the wrong data. Field overrides change what a header states, not where the records lie.
constexpr size_t k_palmdb_header = 78;
constexpr size_t k_record_entry = 8;
constexpr size_t k_list_gap = 2; // the customary two bytes after the record list
constexpr size_t k_palmdoc_header = 16;
// The last field written starts at 244 and takes four bytes, so record 0 needs 248 bytes: the 16
// of the PalmDOC header and these 232.
constexpr uint32_t k_min_header_length = 232; // room for every field written below
constexpr size_t k_text_record = 4096;
constexpr uint32_t k_none = 0xFFFFFFFF; // "no such record" in MOBI index fields

// Record 0 field offsets (from its start).
constexpr size_t k_compression_at = 0;
constexpr size_t k_text_length_at = 4;
constexpr size_t k_text_records_at = 8;
constexpr size_t k_text_record_size_at = 10;
constexpr size_t k_encryption_at = 12;
constexpr size_t k_magic_at = 16;
constexpr size_t k_header_length_at = 20;
constexpr size_t k_mobi_type_at = 24;
constexpr size_t k_encoding_at = 28;
constexpr size_t k_unique_id_at = 32;
constexpr size_t k_file_version_at = 36;
constexpr size_t k_index_fields_at = 40; // ten index record numbers, none used
constexpr size_t k_first_non_book_at = 80;
constexpr size_t k_full_name_offset_at = 84;
constexpr size_t k_full_name_length_at = 88;
constexpr size_t k_locale_at = 92;
constexpr size_t k_min_version_at = 104;
constexpr size_t k_first_image_at = 108;
constexpr size_t k_exth_flags_at = 128;
constexpr size_t k_drm_offset_at = 168;
constexpr size_t k_first_content_at = 192;
constexpr size_t k_last_content_at = 194;
constexpr size_t k_fcis_at = 200;
constexpr size_t k_flis_at = 208;
constexpr size_t k_extra_flags_at = 240;
constexpr size_t k_indx_at = 244;

// Bits 0x40 (EXTH present) and 0x10, which real books carry as well.
constexpr uint32_t k_exth_flags = 0x50;

// Record numbers that record 0 has to state, worked out before it is built. Zero can mean "none"
// because number 0 is record 0 itself.
struct layout {
    uint32_t text_records = 0;
    uint32_t first_image = 0;   // record number, 0 without images
    uint32_t first_trailer = 0; // FLIS record number, 0 without trailer
    uint32_t last_content = 0;
};

// Returns the images in record order with the cover in its slot; an image already at cover_index
// is replaced, not moved along.
std::vector<std::string> image_records(const mobi_params &book) {
    std::vector<std::string> images = book.images;
    if (!book.cover.empty()) {
        // With one image and cover_index 3 the list grows to four: slots 1 and 2 keep the filler
        // picture and slot 3 takes the cover.
        if (images.size() <= book.cover_index)
            images.resize(size_t{book.cover_index} + 1, tiny_png(book.seed));
        images[book.cover_index] = book.cover;
    }
    return images;
}

// Empty metadata fields yield no record, and extra_exth comes last, so a type repeated there
// appears twice in the block.
std::string exth_block(const mobi_params &book) {
    std::vector<exth_record> recs;
    if (!book.author.empty())
        recs.push_back({100, book.author, {}});
    if (!book.asin.empty())
        recs.push_back({113, book.asin, {}});
    if (!book.language.empty())
        recs.push_back({524, book.language, {}});
    if (!book.cover.empty())
        recs.push_back({201, exth_u32(book.cover_index), {}});
    recs.insert(recs.end(), book.extra_exth.begin(), book.extra_exth.end());
    std::string body;
    for (const auto &r : recs) {
        put_be32(body, r.type);
        // The length counts the type and length fields too: a ten-byte author is stated as 18.
        put_be32(body, r.length.value_or(static_cast<uint32_t>(r.data.size() + 8)));
        body += r.data;
    }
    std::string block = "EXTH";
    // The 12 bytes are the magic, this length and the record count.
    put_be32(block, book.exth_length.value_or(static_cast<uint32_t>(body.size() + 12)));
    put_be32(block, book.exth_count.value_or(static_cast<uint32_t>(recs.size())));
    block += body;
    // The block length leaves out the padding to a multiple of four.
    while (block.size() % 4)
        block.push_back('\0');
    return block;
}

// Compares only the first two letters, in lower case, so "en-GB" gives the same value as "en".
uint32_t locale_of(const std::string &language) {
    // Low byte of the Windows language id; 0 for "neutral".
    if (language.starts_with("en"))
        return 0x09;
    if (language.starts_with("de"))
        return 0x07;
    if (language.starts_with("fr"))
        return 0x0C;
    return 0;
}

std::string record0(const mobi_params &book, const layout &lay) {
    // A shorter requested length still gets the minimum room, so the fixed offsets written below
    // stay inside the string.
    const uint32_t header_len = std::max(book.header_length, k_min_header_length);
    std::string r(k_palmdoc_header + header_len, '\0');
    set_be16(r, k_compression_at, book.compression);
    set_be32(r, k_text_length_at, static_cast<uint32_t>(book.text_size));
    set_be16(r, k_text_records_at, static_cast<uint16_t>(lay.text_records));
    set_be16(r, k_text_record_size_at, static_cast<uint16_t>(k_text_record));
    set_be16(r, k_encryption_at, book.encryption);
    if (!book.palmdoc_only)
        std::memcpy(&r[k_magic_at], "MOBI", 4);
    set_be32(r, k_header_length_at, book.header_length_field.value_or(book.header_length));
    set_be32(r, k_mobi_type_at, book.mobi_type);
    set_be32(r, k_encoding_at, book.encoding);
    // The multiplier is odd, so different seeds still give different ids after the product wraps
    // at 32 bits.
    set_be32(r, k_unique_id_at, book.seed * 2654435761u);
    set_be32(r, k_file_version_at, book.file_version);
    // The ten fields fill bytes 40 to 79. Left at zero, they would name record 0 instead of no
    // record.
    for (size_t i = 0; i < 10; ++i)
        set_be32(r, k_index_fields_at + 4 * i, k_none);
    set_be32(r, k_first_non_book_at, 1 + lay.text_records);
    set_be32(r, k_locale_at, book.locale.value_or(locale_of(book.language)));
    set_be32(r, k_min_version_at, book.file_version);
    set_be32(r, k_first_image_at, book.first_image.value_or(lay.first_image));
    // The flag can be overridden separately from the block, which follows book.exth alone, so the
    // two can be made to disagree.
    set_be32(r, k_exth_flags_at, book.exth_flags.value_or(book.exth ? k_exth_flags : 0));
    set_be32(r, k_drm_offset_at, k_none);
    set_be16(r, k_first_content_at, 1);
    set_be16(r, k_last_content_at, static_cast<uint16_t>(lay.last_content));
    set_be32(r, k_fcis_at, lay.first_trailer ? lay.first_trailer + 1 : k_none);
    set_be32(r, k_flis_at, lay.first_trailer ? lay.first_trailer : k_none);
    set_be32(r, k_extra_flags_at, 0);
    set_be32(r, k_indx_at, k_none);
    // The block goes directly behind the MOBI header, where readers look for it by adding the
    // header length to 16.
    if (book.exth)
        r += exth_block(book);
    if (!book.full_name.empty()) {
        // The offset counts from the start of record 0 and has to be taken before the name is
        // appended.
        set_be32(r, k_full_name_offset_at, static_cast<uint32_t>(r.size()));
        set_be32(r, k_full_name_length_at, static_cast<uint32_t>(book.full_name.size()));
        r += book.full_name;
        r.append(2, '\0');
    }
    while (r.size() % 4)
        r.push_back('\0');
    // These overrides come after the name is placed, so they win over the true values and also
    // work when there is no name.
    if (book.full_name_offset)
        set_be32(r, k_full_name_offset_at, *book.full_name_offset);
    if (book.full_name_length)
        set_be32(r, k_full_name_length_at, *book.full_name_length);
    // The resize comes last because a cut record may no longer hold the fields set above. The
    // caller measures the result, so the later records are still placed correctly.
    if (book.record0_size)
        r.resize(*book.record0_size, '\0');
    return r;
}

// The book's text: HTML paragraphs of words, exactly n bytes.
void append_text(std::string &out, size_t n, uint32_t seed) {
    static const char *const words[] = {"the",   "sea",  "was",  "calm",  "and",   "grey",
                                        "under", "a",    "low",  "sky",   "while", "boats",
                                        "came",  "home", "with", "their", "lamps", "lit"};
    constexpr size_t k_words = sizeof words / sizeof words[0];
    // The target is fixed before the opening tags are added, so they count towards n.
    const size_t end = out.size() + n;
    out += "<html><head><guide></guide></head><body>";
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < end) {
        out += "<p>";
        for (int sentence = 0; sentence < 4; ++sentence) {
            for (int w = 0; w < 12; ++w) {
                x = x * 1103515245u + 12345u;
                // The upper bits pick the word, because the low bits of such a generator repeat
                // after short cycles.
                out += words[(x >> 16) % k_words];
                out += w == 11 ? ". " : " ";
            }
        }
        out += "</p>";
    }
    // The last paragraph usually overshoots and is cut wherever n falls, even inside a tag; n of 0
    // leaves nothing.
    out.resize(end);
}

// Fixed content of 36 bytes, the same for every book.
std::string flis_record() {
    std::string r = "FLIS";
    put_be32(r, 8);
    put_be16(r, 65);
    put_be16(r, 0);
    put_be32(r, 0);
    put_be32(r, k_none);
    put_be16(r, 1);
    put_be16(r, 3);
    put_be32(r, 3);
    put_be32(r, 1);
    put_be32(r, k_none);
    return r;
}

// Comes to 44 bytes; the only varying value is the text length, which must agree with the one in
// record 0.
std::string fcis_record(uint32_t text_length) {
    std::string r = "FCIS";
    for (uint32_t v : {20u, 16u, 1u, 0u, text_length, 0u, 32u, 8u})
        put_be32(r, v);
    put_be16(r, 1);
    put_be16(r, 1);
    put_be32(r, 0);
    return r;
}

} // namespace

std::string exth_u32(uint32_t v) {
    std::string s;
    put_be32(s, v);
    return s;
}

std::string build_mobi(const mobi_params &book) {
    const std::vector<std::string> images = image_records(book);
    std::vector<std::string> trailer;
    if (book.trailer)
        trailer = {flis_record(), fcis_record(static_cast<uint32_t>(book.text_size)),
                   std::string("\xE9\x8E\x0D\x0A", 4)};

    layout lay;
    // Rounds up: 4096 bytes make one record, 4097 make two, and no text makes none.
    lay.text_records = static_cast<uint32_t>((book.text_size + k_text_record - 1) / k_text_record);
    lay.first_image = images.empty() ? 0 : 1 + lay.text_records;
    const uint32_t after_images = 1 + lay.text_records + static_cast<uint32_t>(images.size());
    lay.first_trailer = trailer.empty() ? 0 : after_images;
    // The last image, or the last text record when there are no images. With 12 text records and 3
    // images, the images start at 13, this is 15 and the trailer starts at 16.
    lay.last_content = after_images - 1;
    const std::string rec0 = record0(book, lay);

    // Sizes of every record in file order: record 0, text, images, trailer.
    std::vector<size_t> sizes{rec0.size()};
    // Must split the text just as the count above does: 4097 bytes give sizes 4096 and 1.
    for (size_t at = 0; at < book.text_size; at += k_text_record)
        sizes.push_back(std::min(k_text_record, book.text_size - at));
    for (const auto &img : images)
        sizes.push_back(img.size());
    for (const auto &t : trailer)
        sizes.push_back(t.size());

    std::vector<uint32_t> offsets;
    // Record 0 starts behind the whole list, so the number of records must be final here: 19
    // records put it at 78 + 152 + 2 = 232.
    size_t offset = k_palmdb_header + k_record_entry * sizes.size() + k_list_gap;
    for (size_t s : sizes) {
        offsets.push_back(static_cast<uint32_t>(offset));
        offset += s;
    }
    // Only the list entry changes; the data stays where it is. A record ends where the next one
    // starts, so moving an offset also changes the apparent length of the record before it.
    // Indexes past the list are ignored.
    for (const auto &[i, off] : book.offset_overrides)
        if (i < offsets.size())
            offsets[i] = off;

    std::string f(k_palmdb_header, '\0');
    f.reserve(offset);
    // Shorter names stay padded with the NULs already there; a name of 32 bytes or more fills the
    // field without a terminator.
    std::memcpy(&f[0], book.db_name.data(), std::min<size_t>(book.db_name.size(), 32));
    set_be16(f, 34, 0);           // version
    set_be32(f, 36, 0xD8A1B0C0u); // creation date (seconds since 1904)
    set_be32(f, 40, 0xD8A1B0C0u); // modification date
    std::memcpy(&f[60], "BOOKMOBI", 8);
    // One above the highest id given out below, which is 2 * (count - 1).
    set_be32(f, 68, static_cast<uint32_t>(2 * sizes.size() - 1)); // unique id seed
    // An override changes only this number; the list below still has an entry for every record.
    set_be16(f, 76, book.record_count.value_or(static_cast<uint16_t>(sizes.size())));
    for (size_t i = 0; i < offsets.size(); ++i) {
        put_be32(f, offsets[i]);
        put_be32(f, static_cast<uint32_t>(2 * i)); // attributes 0, unique id 2i
    }
    f.append(k_list_gap, '\0');
    f += rec0;
    // The text goes in as one run, since its records touch and only the offsets divide it.
    append_text(f, book.text_size, book.seed);
    for (const auto &img : images)
        f += img;
    for (const auto &t : trailer)
        f += t;
    return f;
}

mobi_params sample_mobi_params(bool azw3) {
    mobi_params s;
    s.db_name = azw3 ? "Harbour_Lights" : "The_Quiet_Shore";
    s.full_name = azw3 ? "Harbour Lights" : "The Quiet Shore";
    s.author = azw3 ? "Ines Marlow" : "Tomas Reed";
    s.asin = azw3 ? "B0HARBOUR3" : "B0QUIETSH1";
    s.language = "en";
    if (azw3) {
        // A KF8-only book as today's tools write it: the version says KF8.
        s.file_version = 8;
        s.header_length = 264;
    }
    s.text_size = 48 * 1024;
    // An illustration first, then the cover, then its thumbnail.
    s.images = {tiny_jpeg(11)};
    s.cover = azw3 ? tiny_png(7) : tiny_jpeg(3);
    s.cover_index = 1;
    // Slot 1 stays empty here and is filled with the cover by image_records when the book is
    // built.
    s.images.resize(3);
    s.images[2] = azw3 ? tiny_png(8) : tiny_jpeg(4);
    // Author, ASIN, language and cover index are left out because exth_block adds them from their
    // own fields. The title is copied here, so full_name must be set before.
    s.extra_exth = {
        {101, "Lantern Press", {}}, {106, azw3 ? "2023-09-02" : "2021-03-14", {}},
        {503, s.full_name, {}},     {501, "EBOK", {}},
        {202, exth_u32(2), {}}, // thumbnail offset
        {203, exth_u32(0), {}}, // not a generated cover
    };
    s.trailer = true;
    s.seed = azw3 ? 5 : 9;
    return s;
}

std::string sample_mobi(bool azw3) {
    return build_mobi(sample_mobi_params(azw3));
}

} // namespace ebgen
