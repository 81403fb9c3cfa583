// SPDX-License-Identifier: MIT
// quelvant-ebook info: the metadata of single books.
#include "cli_args.h"
#include "cli_book.h"
#include "cli_commands.h"
#include "cli_full.h"
#include "cli_record_entry.h"
#include "cli_report.h"
#include "cli_text.h"

#include <array>
#include <string>

namespace qcli {

namespace {

// Prints the metadata of each file named on the command line, as aligned text or as one JSON
// object per line. run_info hands the paths one by one to info_one, which obtains a JSON text and
// either prints it untouched or parses it and lays it out through readable_book or
// readable_record. A file that fails is reported and turns the exit status to failed, but the loop
// goes on to the next.
constexpr const char *info_help = "Usage: quelvant-ebook info [--full] [--json] FILE...\n"
                                  "Shows the metadata of each book: format, title, author, "
                                  "language, series,\nseries index, DRM, cover and ASIN.\n"
                                  "\n"
                                  "  --full      show the full metadata record: every author and "
                                  "contributor,\n              series, languages, identifiers, "
                                  "dates, description...\n"
                                  "  --json      print each book's JSON object, one per line\n"
                                  "  -h, --help  show this help\n"
                                  "\n"
                                  "A book that cannot be read is reported on standard error "
                                  "and the others\nare still shown; the exit status is then 1.\n";

std::string readable_row(const char *label, std::string_view value) {
    std::string head = std::string(label) + ":";
    // Pads to 14 columns, so "title:" gets 8 blanks. resize also shortens, so a label with its
    // colon must fit in 14 characters.
    head.resize(14, ' ');
    return head.append(printable(value)).append("\n");
}

// The fields of one book as aligned "label: value" lines.
std::string readable_book(const std::string &path, const book_view &b) {
    std::string out = readable_row("file", path);
    for (size_t k : shown_keys()) {
        const book_key &key = book_keys[k];
        std::string value = b.shown(key, k);
        // An empty value drops the row only for keys marked only_when_set; the other keys keep a
        // row with nothing after the label.
        if (!key.only_when_set || !value.empty())
            out += readable_row(key.label, value);
    }
    return out;
}

// The full record as aligned lines, a list's values one per line.
std::string readable_record(const std::string &path, const std::string &text) {
    std::string out = readable_row("file", path);
    json_doc doc;
    if (!parse_json(doc, text))
        return out;
    // Only a field's first value carries the label; later ones are indented by the same 14 columns
    // to line up under it. A field without values prints nothing.
    for (const full_field &f : full_fields(doc))
        for (size_t i = 0; i < f.values.size(); ++i)
            out += i ? std::string(14, ' ') + printable(f.values[i]) + "\n"
                     : readable_row(f.label.c_str(), f.values[i]);
    return out;
}

// One book: its object (or full record) printed, 0; or the failure reported,
// 1. A message left beside a result (the DRM notice of a protected book) is
// a warning.
int info_one(const std::string &path, bool json, bool full, bool first) {
    // Each branch yields the JSON text, or nullopt on failure; take_text also frees the library's
    // string.
    std::optional<std::string> text = full ? take_text(ebook_metadata(path.c_str()))
                                      : read_as_book_object(path)
                                          ? take_text(ebook_info(path.c_str()))
                                          : record_book_object(path);
    if (!text) {
        // The path goes to report on its own, so it is taken out of the message to avoid naming it
        // twice.
        report(path, without_path(ebook_last_error(), path));
        return exit_failed;
    }
    std::string note = ebook_last_error();
    if (json) {
        // No blank line goes between objects here, which keeps the output at one object per line.
        put_out(*text + "\n");
    } else if (full) {
        put_out((first ? "" : "\n") + readable_record(path, *text));
    } else {
        // If the text does not parse, b stays empty and the rows are still printed from it.
        json_doc doc;
        book_view b;
        if (parse_json(doc, *text))
            b = view_of(doc);
        put_out((first ? "" : "\n") + readable_book(path, b));
    }
    if (!note.empty())
        report(path, "warning: " + note);
    return exit_ok;
}

} // namespace

int run_info(std::span<char *const> args) {
    static constexpr std::array<option_def, 3> defs{
        {{'\0', "json", false}, {'\0', "full", false}, {'h', "help", false}}};
    parsed_args a = parse_args(args, defs);
    // Checked before the operands, so that --help works without a FILE.
    if (a.has("help")) {
        put_out(info_help);
        return exit_ok;
    }
    if (a.operands().empty())
        throw usage_error("info needs at least one FILE");
    int status = exit_ok;
    bool first = true;
    for (const std::string &path : a.operands()) {
        // first is cleared only once a book has been printed, so a failure at the head of the list
        // does not put a blank line at the top of the output.
        if (info_one(path, a.has("json"), a.has("full"), first) == exit_ok)
            first = false;
        else
            status = exit_failed;
    }
    return status;
}

} // namespace qcli
