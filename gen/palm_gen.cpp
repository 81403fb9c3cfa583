// SPDX-License-Identifier: MIT
#include "palm_gen.h"
#include "gen_common.h"

#include <algorithm>
#include <vector>

namespace ebgen {

namespace {

// Builds a PalmDB in memory: the records are made first, because the header needs their count and
// the entry table needs their sizes. The bytes then go out in order as header, one entry per
// record, two zero bytes and the record data.
constexpr size_t k_header = 78;
constexpr size_t k_entry = 8;
constexpr size_t k_text_record = 4096;

std::string palmdoc_record0(size_t text_size, size_t records) {
    std::string r;
    put_be16(r, 1); // no compression
    put_be16(r, 0);
    put_be32(r, static_cast<uint32_t>(text_size));
    put_be16(r, static_cast<uint16_t>(records));
    put_be16(r, static_cast<uint16_t>(k_text_record));
    put_be32(r, 0);
    return r;
}

} // namespace

std::string build_palm(std::string_view db_name, std::string_view type_creator, size_t text_size) {
    std::vector<std::string> records;
    // Rounds up: 4096 bytes make 1 record, 4097 make 2 and 0 make none.
    size_t text_records = (text_size + k_text_record - 1) / k_text_record;
    records.push_back(palmdoc_record0(text_size, text_records));
    for (size_t left = text_size; left > 0;) {
        size_t n = std::min(left, k_text_record);
        records.emplace_back(n, 'a');
        left -= n;
    }
    std::string out(k_header, '\0');
    std::copy_n(db_name.begin(), std::min<size_t>(db_name.size(), 31), out.begin());
    std::copy_n(type_creator.begin(), std::min<size_t>(type_creator.size(), 8), out.begin() + 60);
    set_be16(out, 76, static_cast<uint16_t>(records.size()));
    // For a text_size of 5000 there are 3 records, so their data starts at 78 + 24 + 2 = 104, then
    // at 120 and 4216.
    size_t offset = k_header + k_entry * records.size() + 2;
    for (size_t i = 0; i < records.size(); ++i) {
        put_be32(out, static_cast<uint32_t>(offset));
        put_be32(out, static_cast<uint32_t>(i * 2));
        offset += records[i].size();
    }
    out.append(2, '\0');
    for (const std::string &r : records)
        out += r;
    return out;
}

// A book shorter than the header comes back unchanged.
std::string relabel_palm(std::string book, std::string_view type_creator) {
    if (book.size() >= k_header)
        std::copy_n(type_creator.begin(), std::min<size_t>(type_creator.size(), 8),
                    book.begin() + 60);
    return book;
}

} // namespace ebgen
