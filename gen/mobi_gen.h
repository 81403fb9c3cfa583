// Mobipocket books built in memory: realistic MOBI and AZW3 files with EXTH
// metadata, text records and image records, and hostile variants with chosen
// header fields.
#ifndef QUELVANT_GEN_MOBI_GEN_H
#define QUELVANT_GEN_MOBI_GEN_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ebgen {

struct exth_record {
    uint32_t type;
    std::string data;
    std::optional<uint32_t> length; // replaces the true length (data + 8)
};

struct mobi_spec {
    std::string db_name = "Untitled";
    std::string full_name = "Untitled"; // "" writes no full name
    std::string author;                 // "" writes no EXTH 100
    std::string asin;                   // "" writes no EXTH 113
    std::string language;               // "" writes no EXTH 524
    uint32_t encoding = 65001;
    uint32_t mobi_type = 2;
    uint32_t file_version = 6;
    uint16_t encryption = 0;
    bool exth = true; // EXTH flag and block
    // Image records after the text; the cover is image `cover_index` of
    // them (EXTH 201) when `cover` is not empty.
    std::string cover;
    uint32_t cover_index = 0;
    std::vector<std::string> images;
    // Text records of about this many bytes in all (filler).
    size_t text_size = 4096;
    uint32_t seed = 1;

    // Hostile knobs.
    std::vector<exth_record> extra_exth;                         // after the regular ones
    std::optional<uint16_t> record_count;                        // the PalmDB field only
    std::optional<uint32_t> mobi_header_length;                  // default 232
    std::optional<uint32_t> exth_length;                         // the block length field
    std::optional<uint32_t> exth_count;                          // the record count field
    std::optional<uint32_t> first_image;                         // default: the first image record
    std::optional<size_t> record0_size;                          // cut (or pad) record 0
    bool palmdoc_only = false;                                   // no "MOBI" magic in record 0
    std::vector<std::pair<uint32_t, uint32_t>> offset_overrides; // record i -> offset
};

std::string build_mobi(const mobi_spec &spec);

// A complete book with author, ASIN, language and a JPEG cover, as MOBI or as
// AZW3, for the samples, benchmarks and fuzz seeds.
mobi_spec sample_mobi_spec(bool azw3);
std::string sample_mobi(bool azw3);

} // namespace ebgen

#endif
