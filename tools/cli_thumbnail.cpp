// SPDX-License-Identifier: MIT
// quelvant-ebook thumbnail: a book's cover scaled down, written to a file.
// This is the command line of the desktop thumbnailer entry
// (quelvant-ebook.thumbnailer): thumbnail -s SIZE INPUT OUTPUT.
#include "cli_args.h"
#include "cli_commands.h"
#include "cli_image.h"
#include "cli_report.h"
#include "quelvant_ebook.h"

#include <array>
#include <string>

namespace qcli {

namespace {

constexpr const char *thumbnail_help =
    "Usage: quelvant-ebook thumbnail [-s SIZE] [--type png|jpeg|webp] FILE OUT\n"
    "Writes the cover of the book FILE, scaled to fit in SIZE x SIZE pixels (its\n"
    "shape kept, never enlarged), to OUT. OUT is replaced whole, or left as it\n"
    "was when the thumbnail cannot be made; OUT '-' writes to standard output.\n"
    "\n"
    "  -s, --size SIZE  the largest side, 1 to 4096 (default 256)\n"
    "  -t, --type TYPE  png (the default), jpeg or webp\n"
    "  -h, --help       show this help\n";

constexpr unsigned default_size = 256;
constexpr unsigned largest_size = 4096;

// An absent option yields the default; an oversized one is a usage error and is not clamped.
unsigned size_option(const parsed_args &a) {
    std::optional<std::string> text = a.value("size");
    if (!text)
        return default_size;
    unsigned n = parse_count("size", *text, largest_size + 1);
    if (n > largest_size)
        throw usage_error("option '--size' takes 1 to 4096, not '" + *text + "'");
    return n;
}

// Names are compared exactly, so 'jpg' or 'PNG' is a usage error; an accepted name goes on to the
// library as given.
std::string type_option(const parsed_args &a) {
    std::string type = a.value("type").value_or("png");
    if (type != "png" && type != "jpeg" && type != "webp")
        throw usage_error("option '--type' takes png, jpeg or webp, not '" + type + "'");
    return type;
}

} // namespace

int run_thumbnail(std::span<char *const> args) {
    static constexpr std::array<option_def, 3> defs{
        {{'s', "size", true}, {'t', "type", true}, {'h', "help", false}}};
    parsed_args a = parse_args(args, defs);
    // Answered before the operands are counted, so that -h works without FILE and OUT.
    if (a.has("help")) {
        put_out(thumbnail_help);
        return exit_ok;
    }
    const auto &ops = a.operands();
    if (ops.size() != 2)
        throw usage_error("thumbnail needs FILE and OUT");
    // Both options are checked before the library is called, so a bad one throws before the book
    // is handed over. The upper limit also keeps size small enough for the cast to int below.
    unsigned size = size_option(a);
    std::string type = type_option(a);
    size_t len = 0;
    unsigned char *bytes =
        ebook_thumbnail(ops[0].c_str(), static_cast<int>(size), type.c_str(), &len);
    library_bytes thumb(bytes, len);
    if (!thumb) {
        report(ops[0], without_path(ebook_last_error(), ops[0]));
        return exit_failed;
    }
    // A file really named '-' can still be reached as './-'.
    if (ops[1] == "-") {
        put_out(thumb.view());
        return exit_ok;
    }
    // Reached only with a finished thumbnail, so a failure to make one leaves OUT alone. An empty
    // string means success, anything else is the reason shown in the message.
    std::string failure = replace_file(ops[1], thumb.view());
    if (!failure.empty()) {
        report(ops[1], "cannot write thumbnail (" + failure + ")");
        return exit_failed;
    }
    return exit_ok;
}

} // namespace qcli
