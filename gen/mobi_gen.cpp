#include "mobi_gen.h"

#include "gen_common.h"

#include <cstring>

namespace ebgen {
namespace {

constexpr uint32_t k_header_length = 232;
constexpr size_t k_text_record = 4096;

std::string exth_block(const mobi_spec &spec, uint32_t cover_offset) {
    std::vector<exth_record> recs;
    if (!spec.author.empty())
        recs.push_back({100, spec.author, {}});
    if (!spec.asin.empty())
        recs.push_back({113, spec.asin, {}});
    if (!spec.language.empty())
        recs.push_back({524, spec.language, {}});
    if (!spec.cover.empty()) {
        std::string off;
        put_be32(off, cover_offset);
        recs.push_back({201, off, {}});
    }
    recs.insert(recs.end(), spec.extra_exth.begin(), spec.extra_exth.end());
    std::string body;
    for (const auto &r : recs) {
        put_be32(body, r.type);
        put_be32(body, r.length.value_or(static_cast<uint32_t>(r.data.size() + 8)));
        body += r.data;
    }
    std::string block = "EXTH";
    put_be32(block, spec.exth_length.value_or(static_cast<uint32_t>(body.size() + 12)));
    put_be32(block, spec.exth_count.value_or(static_cast<uint32_t>(recs.size())));
    block += body;
    while (block.size() % 4)
        block.push_back('\0');
    return block;
}

std::string record0(const mobi_spec &spec, uint32_t first_image, uint32_t text_records) {
    uint32_t header_len = spec.mobi_header_length.value_or(k_header_length);
    std::string r(16 + k_header_length, '\0');
    set_be16(r, 0, 1); // no compression
    set_be32(r, 4, static_cast<uint32_t>(spec.text_size));
    set_be16(r, 8, static_cast<uint16_t>(text_records));
    set_be16(r, 10, static_cast<uint16_t>(k_text_record));
    set_be16(r, 12, spec.encryption);
    if (!spec.palmdoc_only)
        std::memcpy(&r[16], "MOBI", 4);
    set_be32(r, 20, header_len);
    set_be32(r, 24, spec.mobi_type);
    set_be32(r, 28, spec.encoding);
    set_be32(r, 36, spec.file_version);
    set_be32(r, 108, first_image);
    set_be32(r, 128, spec.exth ? 0x40 : 0);
    if (spec.exth)
        r += exth_block(spec, spec.cover_index);
    if (!spec.full_name.empty()) {
        set_be32(r, 84, static_cast<uint32_t>(r.size()));
        set_be32(r, 88, static_cast<uint32_t>(spec.full_name.size()));
        r += spec.full_name;
        r.append(2, '\0');
    }
    while (r.size() % 4)
        r.push_back('\0');
    if (spec.record0_size)
        r.resize(*spec.record0_size, '\0');
    return r;
}

std::string filler_text(size_t n, uint32_t seed) {
    static const char *const words[] = {"the ",  "sea ",   "was ", "calm ", "and ",
                                        "grey ", "under ", "a ",   "low ",  "sky. "};
    std::string s;
    s.reserve(n);
    uint32_t x = seed * 2654435761u + 1;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 10];
    }
    s.resize(n);
    return s;
}

} // namespace

std::string build_mobi(const mobi_spec &spec) {
    std::vector<std::string> images = spec.images;
    if (!spec.cover.empty()) {
        if (images.size() <= spec.cover_index)
            images.resize(spec.cover_index + 1, tiny_png(spec.seed));
        images[spec.cover_index] = spec.cover;
    }
    std::string text = filler_text(spec.text_size, spec.seed);
    uint32_t text_records =
        static_cast<uint32_t>((text.size() + k_text_record - 1) / k_text_record);
    uint32_t first_image = spec.first_image.value_or(images.empty() ? 0 : 1 + text_records);

    std::vector<std::string> records;
    records.push_back(record0(spec, first_image, text_records));
    for (size_t at = 0; at < text.size(); at += k_text_record)
        records.push_back(text.substr(at, k_text_record));
    for (const auto &img : images)
        records.push_back(img);

    uint16_t count = spec.record_count.value_or(static_cast<uint16_t>(records.size()));
    std::string f(78, '\0');
    std::string name = spec.db_name.substr(0, 31);
    std::memcpy(&f[0], name.data(), name.size());
    std::memcpy(&f[60], "BOOKMOBI", 8);
    set_be16(f, 76, count);
    uint32_t offset = static_cast<uint32_t>(78 + 8 * records.size() + 2);
    std::vector<uint32_t> offsets;
    for (const auto &r : records) {
        offsets.push_back(offset);
        offset += static_cast<uint32_t>(r.size());
    }
    for (const auto &[i, off] : spec.offset_overrides)
        if (i < offsets.size())
            offsets[i] = off;
    for (size_t i = 0; i < records.size(); ++i) {
        put_be32(f, offsets[i]);
        put_be32(f, static_cast<uint32_t>(2 * i)); // attributes 0, unique id
    }
    f.append(2, '\0'); // the customary gap after the record list
    for (const auto &r : records)
        f += r;
    return f;
}

mobi_spec sample_mobi_spec(bool azw3) {
    mobi_spec s;
    s.db_name = azw3 ? "Harbour_Lights" : "The_Quiet_Shore";
    s.full_name = azw3 ? "Harbour Lights" : "The Quiet Shore";
    s.author = azw3 ? "Ines Marlow" : "Tomas Reed";
    s.asin = azw3 ? "B0HARBOUR3" : "B0QUIETSH1";
    s.language = "en";
    if (azw3) {
        s.mobi_type = 248;
        s.file_version = 8;
    }
    s.cover = azw3 ? tiny_png(7) : tiny_jpeg(3);
    s.images = {tiny_jpeg(11)};
    s.cover_index = 1;
    s.text_size = 48 * 1024;
    s.seed = azw3 ? 5 : 9;
    return s;
}

std::string sample_mobi(bool azw3) {
    return build_mobi(sample_mobi_spec(azw3));
}

} // namespace ebgen
