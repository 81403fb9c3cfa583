// SPDX-License-Identifier: MIT
// quelvant-ebook cover: a book's cover image written to a file.
#include "cli_args.h"
#include "cli_commands.h"
#include "cli_fs.h"
#include "cli_image.h"
#include "cli_report.h"
#include "cli_walk.h"
#include "quelvant_ebook.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace qcli {

namespace {

// Runs the cover command along one of two routes chosen from the parsed options. With --stdout,
// --info or OUT '-', the image is fetched into memory and printed or summarised. Otherwise it is
// extracted to a temporary file in the directory it is meant for, and only then is the target's
// name settled, since a default name needs the image's first bytes. The target is checked against
// the book itself before the move, and a guard removes the temporary file on each failure until
// the move has succeeded.
constexpr const char *cover_help =
    "Usage: quelvant-ebook cover [--force] FILE [OUT]\n"
    "       quelvant-ebook cover --stdout FILE\n"
    "       quelvant-ebook cover --info FILE\n"
    "Writes the cover image of the book FILE to OUT, or, without OUT, next to the\n"
    "book under its name with the extension the image calls for (.jpg, .png, or\n"
    ".bin for anything else). An OUT that is a directory gets the file under that\n"
    "name; OUT '-' writes the image to standard output.\n"
    "Prints the name of the file written.\n"
    "\n"
    "  -f, --force  replace an existing file (never the book itself)\n"
    "      --stdout write the image to standard output (as OUT '-')\n"
    "      --info   print the image's type, size in pixels and bytes, e.g.\n"
    "               'image/jpeg, 600 x 900 pixels, 48213 bytes'; write nothing\n"
    "  -h, --help   show this help\n"
    "\n"
    "An existing file is never replaced without --force.\n";

// The extension the image's first bytes call for.
const char *image_extension(std::string_view head) {
    if (head.size() >= 3 && head.substr(0, 3) == "\xFF\xD8\xFF")
        return ".jpg";
    // The PNG signature is eight bytes long, which is why the caller reads eight.
    if (head.size() >= 8 && head.substr(0, 8) == "\x89PNG\r\n\x1A\n")
        return ".png";
    // An empty head, as first_bytes gives for a file it cannot open, also ends here.
    return ".bin";
}

// The book's path with its extension (if any) replaced by ext.
std::string beside_book(const std::string &book, const char *ext) {
    size_t slash = book.rfind('/');
    size_t name = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = book.rfind('.');
    // The dot counts only after the first character of the name. "/a.b/book" keeps its full name
    // because the dot belongs to the directory, and "/b/.book" because the dot opens the name;
    // "/a.b/book.epub" is cut to "/a.b/book".
    std::string stem = dot != std::string::npos && dot > name ? book.substr(0, dot) : book;
    return stem + ext;
}

// Gives fewer than n bytes for a shorter file and none when it cannot be opened, so callers must
// check the length.
std::string first_bytes(const std::string &path, size_t n) {
    std::string head(n, '\0');
    std::FILE *f = std::fopen(path.c_str(), "rbe");
    if (!f)
        return {};
    head.resize(std::fread(head.data(), 1, n, f));
    std::fclose(f);
    return head;
}

// Moves the finished temporary file to target: without force only when
// target does not exist yet; with force replacing it atomically.
bool place_file(const std::string &temp, const std::string &target, bool force) {
    int err = 0;
    if (force)
        err = ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    else
        err = rename_no_replace(temp.c_str(), target.c_str());
    // The file at temp is left where it is on failure; removing it is up to the caller's guard.
    if (err == EEXIST) {
        report(target, "file exists (use --force to replace it)");
        return false;
    }
    if (err != 0) {
        report(target, std::string("cannot write cover (") + std::strerror(err) + ")");
        return false;
    }
    return true;
}

// Extracts the cover of book into a temporary file in dir; its path, or
// nullopt with the failure reported.
std::optional<std::string> extract_to_temp(const std::string &book, const std::string &dir) {
    std::optional<std::string> temp = make_temp_file(dir);
    if (!temp) {
        report(dir, std::string("cannot create a file here (") + std::strerror(errno) + ")");
        return std::nullopt;
    }
    // The caller sets up its guard only once it has a path, so a failed extraction has to remove
    // the temporary file here.
    if (ebook_extract_cover(book.c_str(), temp->c_str()) != 0) {
        report(book, without_path(without_path(ebook_last_error(), book), *temp));
        ::unlink(temp->c_str());
        return std::nullopt;
    }
    return temp;
}

// The cover in memory, straight to standard output or described there.
int cover_to_stdout(const std::string &book, bool info) {
    size_t len = 0;
    char mime[64];
    unsigned char *bytes = ebook_cover(book.c_str(), &len, mime, sizeof mime);
    library_bytes cover(bytes, len);
    if (!cover) {
        report(book, without_path(ebook_last_error(), book));
        return exit_failed;
    }
    // The summary gets a newline, but the image goes out byte for byte, as anything added would
    // become part of the file.
    put_out(info ? image_summary(cover.view(), mime) + "\n" : cover.view());
    return exit_ok;
}

// OUT may name the file to write or a directory to write it into (under the
// name it would get beside the book); no OUT means beside the book.
int cover_to_file(const std::string &book, const std::string *out, bool force) {
    // A directory is told apart first; otherwise the existence check below would refuse it as a
    // file already there.
    bool into_dir = out && is_directory(*out);
    const std::string *out_file = out && !into_dir ? out : nullptr;
    // This early refusal saves the extraction. It is not what protects the file: one may still
    // appear before the move, and place_file then refuses it.
    if (out_file && !force && path_exists(*out_file)) {
        report(*out_file, "file exists (use --force to replace it)");
        return exit_failed;
    }
    // The temporary file goes into the target's own directory because a rename cannot cross file
    // systems.
    std::string dir = into_dir ? *out : dir_of(out_file ? *out_file : book);
    std::optional<std::string> temp = extract_to_temp(book, dir);
    if (!temp)
        return exit_failed;
    temp_file_guard guard(*temp);
    std::string target;
    if (out_file) {
        target = *out_file;
    } else {
        // The extension is known only after extraction, so a file already under the default name
        // is noticed by place_file and not earlier. For book "/b/x.epub", OUT "/c" and a PNG
        // image, the name is first "/b/x.png", then "/c/x.png".
        target = beside_book(book, image_extension(first_bytes(*temp, 8)));
        if (into_dir)
            target = join_path(*out, base_name(target));
    }
    // This matters most with --force, where the rename would put the image in the book's place.
    // Comparing files and not names also catches a target that is a link to the book.
    if (same_file(target, book)) {
        report(target, "is the book itself; not replaced");
        return exit_failed;
    }
    if (!place_file(*temp, target, force))
        return exit_failed;
    // After the move the temporary name is gone, so the guard must not try to remove it.
    guard.release();
    put_out(target + "\n");
    return exit_ok;
}

} // namespace

int run_cover(std::span<char *const> args) {
    static constexpr std::array<option_def, 4> defs{{{'f', "force", false},
                                                     {'\0', "stdout", false},
                                                     {'\0', "info", false},
                                                     {'h', "help", false}}};
    parsed_args a = parse_args(args, defs);
    if (a.has("help")) {
        put_out(cover_help);
        return exit_ok;
    }
    const auto &ops = a.operands();
    bool to_stdout = a.has("stdout"), info = a.has("info");
    if (to_stdout && info)
        throw usage_error("cover takes --stdout or --info, not both");
    // This check comes before the general operand count, so that a second operand next to --stdout
    // or --info gets a message naming the option.
    if ((to_stdout || info) && ops.size() != 1)
        throw usage_error(std::string("cover --") + (info ? "info" : "stdout") +
                          " needs FILE and no OUT");
    if (ops.empty() || ops.size() > 2)
        throw usage_error("cover needs FILE and at most one OUT");
    // The size is tested before ops[1] is read. With OUT '-' info is false, so the image itself is
    // written.
    if (to_stdout || info || (ops.size() == 2 && ops[1] == "-"))
        return cover_to_stdout(ops[0], info);
    return cover_to_file(ops[0], ops.size() == 2 ? &ops[1] : nullptr, a.has("force"));
}

} // namespace qcli
