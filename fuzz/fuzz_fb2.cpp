// SPDX-License-Identifier: MIT
// Fuzzes the fb2 reader, with and without the cover, and holds the reading
// of a large book by pieces to the whole-buffer reader's results.
#include "fuzz_common.h"

#include <string>

namespace {

// The input, filler, and the input again from a little before the end of
// the positioned reader's first piece: its markers and NULs then also lie
// in a later piece and across the boundary. ebook_info on it as a file must
// give what the whole-buffer reader gives, JSON and message.
void check_pieces_agree(const uint8_t *data, size_t size) {
    constexpr size_t k_piece = 256 * 1024;
    const size_t again = k_piece - size % 61;
    std::string bytes(reinterpret_cast<const char *>(data), size);
    if (bytes.size() < again)
        bytes.resize(again, ' ');
    bytes.append(reinterpret_cast<const char *>(data), size);
    std::string path = fuzz::work_dir() + "/large.fb2";
    if (!fuzz::write_input(path, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()))
        return;
    char *info = ebook_info(path.c_str());
    std::string info_text = info ? info : "<null>", info_error = ebook_last_error();
    ebook_free_string(info);
    char *record = ebook_metadata(path.c_str());
    std::string record_text = record ? record : "<null>";
    ebook_free_string(record);
    unlink(path.c_str());
    // The same bytes told by their content are read whole; compared when
    // the content names FB2.
    char *whole_record = ebook_metadata_mem(bytes.data(), bytes.size(), nullptr);
    std::string whole_record_text = whole_record ? whole_record : "";
    ebook_free_string(whole_record);
    if (whole_record_text.find("\"format\":\"fb2\"") != std::string::npos)
        fuzz::require(record_text == whole_record_text,
                      "pieces and whole buffer give the same full record");

    fuzz::nul_copy in(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    eb_meta meta;
    eb_meta_init(&meta);
    eb_clear_error();
    int rc = eb_parse_fb2(in.data, in.len, &meta, 0);
    char *json = rc == 0 || meta.drm ? eb_meta_to_json(&meta) : nullptr;
    std::string whole_text = json ? json : "<null>", whole_error = ebook_last_error();
    std::free(json);
    eb_meta_free(&meta);
    fuzz::require(info_text == whole_text, "pieces and whole buffer give the same object");
    fuzz::require(info_error == whole_error, "pieces and whole buffer give the same message");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::check_reader(eb_parse_fb2, data, size, 0);
    fuzz::check_reader(eb_parse_fb2, data, size, 1);
    fuzz::check_metadata(data, size, "book.fb2");
    // A piece check writes and reads a book of over 256 KiB, some fifty times
    // the cost of the checks above: run it on one input in eight (chosen by
    // the input, so a crash replays) to keep the reader's own search fast.
    if (size % 8 == 0)
        check_pieces_agree(data, size);
    return 0;
}
