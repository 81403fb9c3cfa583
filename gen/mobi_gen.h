// SPDX-License-Identifier: MIT
// Mobipocket books built in memory: realistic MOBI and AZW3 files (PalmDB
// header, record 0 with the PalmDOC and MOBI headers, an EXTH block and the
// full name, text records, image records and the closing FLIS/FCIS/EOF
// records), and hostile variants whose header fields say what the test wants.
//
// Layout of a built file: the 78-byte PalmDB header, the record list, two
// bytes of gap, then record 0, the text records, the image records and the
// trailer records, in that order and without gaps. The first image's record
// number is therefore 1 + the number of text records.
#ifndef QUELVANT_GEN_MOBI_GEN_H
#define QUELVANT_GEN_MOBI_GEN_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ebgen {

// One EXTH record as written: the type, the data and, to build broken
// records, a length field other than the true one (data + 8).
struct exth_record {
    uint32_t type = 0;
    std::string data;
    std::optional<uint32_t> length;
};

// The EXTH 201 data (a big-endian u32), for exth_record lists.
std::string exth_u32(uint32_t v);

struct mobi_params {
    // Metadata. Texts are written byte for byte in the book's encoding.
    std::string db_name = "Untitled";   // PalmDB name, at most 32 bytes (longer is cut)
    std::string full_name = "Untitled"; // "" writes no full name (offset and length 0)
    std::string author;                 // "" writes no EXTH 100
    std::string asin;                   // "" writes no EXTH 113
    std::string language;               // "" writes no EXTH 524
    uint32_t encoding = 65001;          // 1252 or 65001 in real books
    uint32_t mobi_type = 2;             // 2: a book; 248: KF8
    uint32_t file_version = 6;          // 6 for MOBI, 8 for KF8 (AZW3)
    uint32_t header_length = 232;       // the MOBI header's true length (232, KF8 264)
    // The PalmDOC compression field: 1 none, 2 PalmDOC, 17480 HUFF/CDIC. The
    // text is stored uncompressed whatever it says.
    uint16_t compression = 1;
    bool exth = true; // EXTH flag and block

    // Content. Text records of 4096 bytes make up text_size bytes of filler
    // text in all (a record count stays below 65536, so up to about 250 MB).
    size_t text_size = 4096;
    // Image records after the text. When `cover` is not empty it becomes
    // image number `cover_index` (padding the list with small PNGs when it is
    // shorter) and EXTH 201 holds cover_index.
    std::vector<std::string> images;
    std::string cover;
    uint32_t cover_index = 0;
    bool trailer = false; // FLIS, FCIS and end-of-file records after the images
    uint32_t seed = 1;    // varies the filler text and the unique id

    // Hostile knobs: each replaces what the book would truly say.
    uint16_t encryption = 0;
    bool palmdoc_only = false;                                   // no "MOBI" magic in record 0
    std::vector<exth_record> extra_exth;                         // after the regular EXTH records
    std::optional<uint16_t> record_count;                        // the PalmDB count field only
    std::vector<std::pair<uint32_t, uint32_t>> offset_overrides; // record i -> offset
    std::optional<uint32_t> header_length_field; // the MOBI header length field only
    std::optional<uint32_t> exth_flags;          // the EXTH flags field
    std::optional<uint32_t> exth_length;         // the EXTH block length field
    std::optional<uint32_t> exth_count;          // the EXTH record count field
    std::optional<uint32_t> first_image;         // default: the first image record or 0
    std::optional<uint32_t> locale;              // default: from `language`
    std::optional<uint32_t> full_name_offset;    // from the start of record 0
    std::optional<uint32_t> full_name_length;
    std::optional<size_t> record0_size; // cut (or pad with NULs) record 0 to this size
};

std::string build_mobi(const mobi_params &book);

// A complete, realistic book: metadata in EXTH (author, publisher, date,
// ASIN, language, updated title), 48 KiB of text, an illustration, the cover
// (JPEG for MOBI, PNG for AZW3) and a thumbnail, and the trailer records.
// For the bundled samples, benchmarks and fuzz seeds.
mobi_params sample_mobi_params(bool azw3);
std::string sample_mobi(bool azw3);

} // namespace ebgen

#endif
