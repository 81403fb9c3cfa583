// SPDX-License-Identifier: MIT
// quelvant-ebook organize: books moved (or copied) into a tree of folders
// named by a template, shown first, carried out crash-safely, undone.
#include "cli_args.h"
#include "cli_commands.h"
#include "cli_moves.h"
#include "cli_names.h"
#include "cli_plan.h"
#include "cli_plan_command.h"
#include "cli_report.h"
#include "cli_source.h"
#include "cli_template.h"
#include "cli_undo.h"
#include "cli_walk.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace qcli {

namespace {

// Works out a folder path and a file name for each book from a template, then leaves the run
// itself to the shared plan command. run_organize wires the pieces together: the usage check comes
// first, organize_moves turns the books read into moves through place_of, and carry_out performs
// the steps. The last level of the template names the file and the levels before it name folders,
// each filled in by its own template_stem call. A book that gets no place is reported and turns
// the result false, while the others go on.
constexpr const char *default_folder_template = "{author}/{series}/{title}";

constexpr const char *organize_help =
    "Usage: quelvant-ebook organize --into ROOT [-r] [-j N] [-t TEMPLATE]\n"
    "                      [--portable] [--copy] [--apply] [--undo-log LOG] SRC...\n"
    "       quelvant-ebook organize --undo LOG\n"
    "Shows, as \"FROM -> TO\" lines, where the books of each SRC (a directory, read\n"
    "like scan reads it, or a book file) would go in a tree of folders under ROOT,\n"
    "in the order --apply takes them; --apply moves them there.\n"
    "\n"
    "  --into ROOT        the top of the tree (created when missing)\n"
    "  -t, --template T   folder levels between '/', the last one naming the file\n"
    "                     (default: \"{author}/{series}/{title}\"); placeholders\n"
    "                     {title} {author} {series} {series_index} {idx}. Each\n"
    "                     level is made a safe name like a file name; a level\n"
    "                     whose placeholders are all empty ({series} of a book in\n"
    "                     no series) is left out, and a leading '.' becomes '_'\n"
    "  -r, --recursive    walk subdirectories of each SRC too\n"
    "  -j, --jobs N       read books on N threads (default: one per core)\n"
    "      --portable     names valid on FAT, exFAT and NTFS too, compared\n"
    "                     without regard to letter case\n"
    "      --copy         copy the books, leaving the sources in place; a book\n"
    "                     whose bytes are already there under its name (or a\n"
    "                     numbered form) is not copied again\n"
    "      --apply        perform the moves (or copies)\n"
    "      --undo-log LOG with --apply, write each step to the new file LOG\n"
    "                     before it is taken, for --undo\n"
    "      --undo LOG     undo the steps of LOG, last first: moved books go back,\n"
    "                     copies that still match their source are removed\n"
    "  -h, --help         show this help\n"
    "\n"
    "Nothing is ever overwritten, and no book is lost or half-written if the run\n"
    "is stopped at any moment (even by kill -9): within one file system a move is\n"
    "a single rename that never replaces; across file systems, and with --copy,\n"
    "the book is copied to a hidden temporary name in its folder, synced, checked\n"
    "(size and SHA-256), renamed into place, and only then is the source removed.\n"
    "Names taken under ROOT by other files are numbered past (\"X (2).epub\"); a\n"
    "book already in its place keeps its name. Source folders are left as they\n"
    "are, even when empty. Books with DRM, without title and author, or that\n"
    "cannot be read are left alone and reported.\n"
    "\n"
    "Exit status: 0 when every proposed step was done (or, without --apply, can\n"
    "be done); 1 when a step failed or would fail, or a book could not be read;\n"
    "2 for a usage error.\n";

// A level with placeholders that all stand for nothing in this book (a series
// level of a book in no series) is left out of its path.
bool blank_level(const std::string &level, const book_view &b) {
    std::vector<std::string> names = placeholders_in(level);
    for (const std::string &name : names) {
        // {idx} is another spelling of {series_index}, and only the longer one is looked up in
        // book_keys, whose positions also index b.text.
        const char *key = name == "idx" ? "series_index" : name.c_str();
        // Only series placeholders can make a level blank. For a book in no series "{series}" is
        // dropped, but "{series} {title}" stays because of its title.
        if (name != "series" && name != "series_index" && name != "idx")
            return false;
        for (size_t k = 0; k < book_keys.size(); ++k)
            if (book_keys[k].key == std::string_view(key) && !b.text[k].empty())
                return false;
    }
    // A level of plain text such as "Books" has no placeholders at all and must stay in the path,
    // so an empty list does not count as blank.
    return !names.empty();
}

// A hidden name would hide the books in it from every scan.
std::string visible(std::string name) {
    // Only the first character is changed: ".hack" becomes "_hack". A level of ".." becomes "_.",
    // so it does not lead to the parent folder.
    if (!name.empty() && name[0] == '.')
        name[0] = '_';
    return name;
}

// The options that place_of needs, worked out once for the whole run. levels must not be empty,
// since its last entry is taken for the file name.
struct organize_request {
    std::string root;
    std::vector<std::string> levels;
    bool portable = false;
};

// Builds the folder level by level under the root, then names the file. With the default template,
// "Dawn" by Ann Lee, in no series, gets the folder ROOT/Ann Lee/ and the stem "Dawn". nullopt
// means that template_stem failed for one level and has already reported it.
std::optional<plan_book> place_of(const std::string &path, const std::string &entry,
                                  const book_view &b, const organize_request &q) {
    std::string folder = join_path(q.root, "");
    std::string ext;
    for (size_t i = 0; i + 1 < q.levels.size(); ++i) {
        if (blank_level(q.levels[i], b))
            continue;
        std::optional<std::string> level = template_stem(path, entry, q.levels[i].c_str(), ext);
        if (!level)
            return std::nullopt;
        std::string name = visible(*level);
        // The closing '/' is needed: assign_targets groups books by this exact string, and the
        // file name is appended straight to it.
        folder += (q.portable ? portable_name(name) : name) + "/";
    }
    std::optional<std::string> stem = template_stem(path, entry, q.levels.back().c_str(), ext);
    if (!stem)
        return std::nullopt;
    // The stem is not made portable here, because assign_in_folder does that once the number and
    // the extension have been added.
    return plan_book{path, folder, visible(*stem), ext};
}

// ok is only ever turned false here, never back to true, so an earlier failure of the scan
// survives. A book without a place is left out and the rest are still planned.
std::vector<planned_move> organize_moves(const parsed_args &a, const scan_result &r, bool &ok) {
    organize_request q{*a.value("into"),
                       check_folder_template(a.value("template").value_or(default_folder_template)),
                       a.has("portable")};
    std::vector<plan_book> books;
    for (const plannable &p : plannable_books(r, ok)) {
        // p.index leads back to the book's path and entry in the scan, as the list of plannable
        // books may be shorter than the scan's.
        std::optional<plan_book> b = place_of(r.paths[p.index], r.entries[p.index], p.view, q);
        if (b)
            books.push_back(std::move(*b));
        else
            ok = false;
    }
    // Files already under ROOT are numbered past in both modes; a copy made by an earlier run is
    // looked for only with --copy.
    return moves_to_targets(books, {q.portable, true, a.has("copy")});
}

void check_organize_usage(const parsed_args &a) {
    if (!a.has("into"))
        throw usage_error("organize needs --into ROOT");
    // Must follow the test above, because the value is dereferenced without a check.
    if (a.value("into")->empty())
        throw usage_error("option '--into' needs a folder");
    if (a.operands().empty())
        throw usage_error("organize needs at least one SRC");
    // The returned levels are dropped, as only the check matters here; organize_moves asks for
    // them again.
    check_folder_template(a.value("template").value_or(default_folder_template));
}

// Takes the steps in the order given. A failed step is reported and the later ones are still
// tried, so true means that every step was done.
bool carry_out(const std::vector<planned_move> &steps, bool copy, undo_log &log) {
    bool ok = true;
    for (const planned_move &m : steps) {
        std::optional<step_failure> failed = transfer_file(
            m.from, m.to, copy, log.is_open() ? &log : nullptr, copy ? "copied" : "moved");
        if (failed) {
            report(failed->subject, failed->message);
            ok = false;
            // When the log itself is what failed, the run ends: further steps would leave no
            // record for --undo.
            if (failed->subject == log.path())
                return false;
            continue;
        }
        put_out(arrow_line(m.from, m.to));
    }
    return ok;
}

} // namespace

int run_organize(std::span<char *const> args) {
    // The command keeps only a span of this array, so the array has to outlive the run. '\0'
    // stands for an option without a short letter.
    static constexpr std::array<option_def, 10> defs{{{'\0', "into", true},
                                                      {'r', "recursive", false},
                                                      {'j', "jobs", true},
                                                      {'t', "template", true},
                                                      {'\0', "portable", false},
                                                      {'\0', "copy", false},
                                                      {'\0', "apply", false},
                                                      {'\0', "undo-log", true},
                                                      {'\0', "undo", true},
                                                      {'h', "help", false}}};
    plan_command c{
        organize_help,
        defs,
        check_organize_usage,
        organize_moves,
        [](const parsed_args &a) {
            return order_rules{a.has("portable"), a.has("copy")};
        },
        [](const parsed_args &a) { return a.has("copy") ? "copied" : "moved"; },
        [](const parsed_args &a, const std::vector<planned_move> &steps, undo_log &log) {
            return carry_out(steps, a.has("copy"), log);
        },
    };
    return run_plan_command(args, c);
}

} // namespace qcli
