// SPDX-License-Identifier: MIT
// quelvant-ebook rename: the library's rename plan shown, applied or undone.
#include "cli_args.h"
#include "cli_book.h"
#include "cli_commands.h"
#include "cli_fs.h"
#include "cli_json.h"
#include "cli_report.h"
#include "cli_source.h"
#include "cli_text.h"
#include "cli_walk.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qcli {

namespace {

constexpr const char *rename_help =
    "Usage: quelvant-ebook rename [-r] [-j N] [--template T] [--apply]\n"
    "                             [--undo-log LOG] DIR|FILE...\n"
    "       quelvant-ebook rename --undo LOG\n"
    "Shows, as \"FROM -> TO\" lines, the tidy names the books would get (only the\n"
    "books whose name changes); --apply renames them. Books stay in their\n"
    "directory. A DIR is read like scan reads it.\n"
    "\n"
    "  -r, --recursive   walk subdirectories too\n"
    "  -j, --jobs N      read books on N threads (default: one per core)\n"
    "  -t, --template T  the name template (default:\n"
    "                    \"{author} - {series} #{idx} - {title}\"); placeholders\n"
    "                    {author} {series} {idx} {series_index} {title}\n"
    "      --apply       perform the renames\n"
    "      --undo-log LOG  with --apply, write what was renamed to the new file\n"
    "                    LOG (JSON), for --undo\n"
    "      --undo LOG    rename the files of LOG back\n"
    "  -h, --help        show this help\n"
    "\n"
    "Nothing is ever overwritten: a rename whose target exists is skipped and\n"
    "reported, and the others go on. Books that cannot be read are left alone.\n"
    "Exit status 1 when some book was skipped or could not be read.\n";

struct planned_rename {
    std::string from;
    std::string to;
};

// Why a scanned book gets no place in the plan (reason empty when it can
// have one). A book that could not be read counts as a failure; one without
// a title and an author is left alone by choice: every such book would be
// called "Unknown - untitled", and its present name is likely the better one.
struct plan_exclusion {
    std::string reason;
    bool failure = false;
};

plan_exclusion exclusion_of(const std::string &entry_json, const book_view &b) {
    if (b.failed)
        return {b.error + "; left alone", true};
    if (b.text[key_index("format")].empty())
        return {"its metadata could not be read; left alone", true};
    // The plan reads and writes strict UTF-8 JSON only.
    if (!valid_utf8(entry_json))
        return {"name or metadata is not valid UTF-8; left alone", true};
    if (b.text[key_index("title")].empty() && b.text[key_index("author")].empty())
        return {"no title or author to name it by; left alone", false};
    return {};
}

// The plan of one directory's books (scan entries), only the renames that
// change a name. Collisions are numbered within one directory, which is why
// each directory gets a plan of its own.
bool plan_directory(const std::vector<const std::string *> &entries,
                    const std::vector<const std::string *> &paths, const char *pattern,
                    std::vector<planned_rename> &plan) {
    std::string files = "[";
    for (size_t i = 0; i < entries.size(); ++i)
        files.append(i ? "," : "").append(*entries[i]);
    files += "]";
    std::optional<std::string> text = take_text(ebook_rename_plan(files.c_str(), pattern));
    json_doc doc;
    if (!text || !parse_json(doc, *text) || !doc.IsArray()) {
        report(dir_of(*paths.front()), std::string("cannot plan names: ") + ebook_last_error());
        return false;
    }
    bool ok = true;
    std::set<std::string> known;
    for (const std::string *p : paths)
        known.insert(*p);
    for (const json_value &item : doc.GetArray()) {
        std::string from = text_of(item, "from");
        std::string to = text_of(item, "to");
        if (!known.count(from)) {
            // The plan cuts very long paths; such a "from" names no file.
            report(from, "path too long to plan; left alone");
            ok = false;
            continue;
        }
        if (!to.empty() && from != to)
            plan.push_back({std::move(from), std::move(to)});
    }
    return ok;
}

bool build_plan(const scan_result &r, const char *pattern, std::vector<planned_rename> &plan) {
    bool ok = true;
    // Grouped by directory, the directories in path order.
    std::map<std::string,
             std::pair<std::vector<const std::string *>, std::vector<const std::string *>>>
        groups;
    for (size_t i = 0; i < r.entries.size(); ++i) {
        book_view b = view_of_entry(r.paths[i], r.entries[i]);
        plan_exclusion ex = exclusion_of(r.entries[i], b);
        if (!ex.reason.empty()) {
            report(r.paths[i], ex.reason);
            ok = ok && !ex.failure;
            continue;
        }
        auto &g = groups[dir_of(r.paths[i])];
        g.first.push_back(&r.entries[i]);
        g.second.push_back(&r.paths[i]);
    }
    for (const auto &[dir, group] : groups)
        ok = plan_directory(group.first, group.second, pattern, plan) && ok;
    return ok;
}

std::string arrow_line(const std::string &from, const std::string &to) {
    return printable(from) + " -> " + printable(to) + "\n";
}

std::string absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/')
        return path;
    std::string cwd(4096, '\0');
    while (!::getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE)
            return path;
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    return join_path(cwd, path);
}

// The undo log, written as the renames happen so that an interrupted run
// leaves a log that --undo still reads (it closes the array itself):
// {"renamed":[{"from":"/abs/old","to":"/abs/new"},...]}
class undo_log {
  public:
    bool open(const std::string &path) {
        path_ = path;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            report(path, std::string("cannot create undo log (") + std::strerror(errno) + ")");
            return false;
        }
        return write("{\"renamed\":[");
    }
    bool is_open() const { return fd_ >= 0; }
    bool add(const planned_rename &r) {
        std::string item = count_++ ? ",\n{\"from\":" : "\n{\"from\":";
        append_json_string(item, absolute(r.from));
        item += ",\"to\":";
        append_json_string(item, absolute(r.to));
        item += "}";
        return write(item);
    }
    bool close() {
        if (fd_ < 0)
            return true;
        bool ok = write("\n]}\n");
        ok = ::close(fd_) == 0 && ok;
        fd_ = -1;
        return ok;
    }
    ~undo_log() { close(); }
    undo_log() = default;
    undo_log(const undo_log &) = delete;
    undo_log &operator=(const undo_log &) = delete;

  private:
    bool write(std::string_view s) {
        while (!s.empty()) {
            ssize_t n = ::write(fd_, s.data(), s.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                report(path_, std::string("cannot write undo log (") + std::strerror(errno) + ")");
                return false;
            }
            s.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    std::string path_;
    int fd_ = -1;
    size_t count_ = 0;
};

// Performs the renames. One whose target is still the old name of a book
// waiting its turn is tried again once that book has moved, so a plan that
// shifts names along a chain goes through; targets that stay taken are
// skipped and reported.
bool apply_plan(const std::vector<planned_rename> &plan, undo_log &log) {
    bool ok = true;
    std::vector<const planned_rename *> pending;
    for (const planned_rename &r : plan)
        pending.push_back(&r);
    std::multiset<std::string> waiting;
    for (const planned_rename *r : pending)
        waiting.insert(r->from);
    while (!pending.empty()) {
        std::vector<const planned_rename *> retry;
        bool progress = false;
        for (const planned_rename *r : pending) {
            int err = rename_no_replace(r->from.c_str(), r->to.c_str());
            if (err == 0) {
                progress = true;
                waiting.erase(waiting.find(r->from));
                put_out(arrow_line(r->from, r->to));
                if (log.is_open() && !log.add(*r))
                    ok = false;
            } else if (err == EEXIST && waiting.count(r->to)) {
                retry.push_back(r);
            } else {
                report(r->from, err == EEXIST ? "not renamed: " + r->to + " exists"
                                              : "cannot rename to " + r->to + " (" +
                                                    std::strerror(err) + ")");
                waiting.erase(waiting.find(r->from));
                ok = false;
            }
        }
        if (!progress) {
            for (const planned_rename *r : retry)
                report(r->from, "not renamed: " + r->to + " exists");
            return false;
        }
        pending = std::move(retry);
    }
    return ok;
}

// The renames an undo log records, in the order they were made. A log cut
// short by an interrupted run lacks its closing brackets, which are added.
std::optional<std::vector<planned_rename>> read_undo_log(const std::string &path) {
    std::optional<std::string> text = read_whole_file(path);
    if (!text) {
        report(path, std::string("cannot read undo log (") + std::strerror(errno) + ")");
        return std::nullopt;
    }
    json_doc doc;
    if (!parse_json(doc, *text) && !parse_json(doc, *text + "]}")) {
        report(path, "not an undo log (invalid JSON)");
        return std::nullopt;
    }
    const json_value *renamed = member(doc, "renamed");
    if (!renamed || !renamed->IsArray()) {
        report(path, "not an undo log (no \"renamed\" array)");
        return std::nullopt;
    }
    std::vector<planned_rename> out;
    for (const json_value &item : renamed->GetArray()) {
        if (!has_string(item, "from") || !has_string(item, "to")) {
            report(path, "not an undo log (an entry lacks \"from\" or \"to\")");
            return std::nullopt;
        }
        out.push_back({text_of(item, "from"), text_of(item, "to")});
    }
    return out;
}

int run_undo(const std::string &log_path) {
    std::optional<std::vector<planned_rename>> done = read_undo_log(log_path);
    if (!done)
        return exit_failed;
    // Backwards, and each one reversed: the last rename is undone first.
    std::vector<planned_rename> back;
    for (auto it = done->rbegin(); it != done->rend(); ++it)
        back.push_back({it->to, it->from});
    undo_log none;
    return apply_plan(back, none) ? exit_ok : exit_failed;
}

walk_result find_rename_sources(const std::vector<std::string> &operands, bool recursive) {
    book_walker walker(recursive);
    for (const std::string &op : operands) {
        struct stat st;
        if (::stat(op.c_str(), &st) != 0) {
            report({}, "cannot open file: " + op + " (" + std::strerror(errno) + ")");
            walker.mark_failed();
        } else if (S_ISDIR(st.st_mode)) {
            walker.add_dir(op);
        } else {
            walker.add_file(op);
        }
    }
    return walker.take();
}

void check_rename_usage(const parsed_args &a) {
    if (a.has("undo")) {
        if (!a.operands().empty() || a.has("apply") || a.has("template") || a.has("undo-log") ||
            a.has("recursive") || a.has("jobs"))
            throw usage_error("--undo takes only the LOG");
        return;
    }
    if (a.has("undo-log") && !a.has("apply"))
        throw usage_error("--undo-log needs --apply");
    if (a.operands().empty())
        throw usage_error("rename needs at least one DIR or FILE");
}

} // namespace

int run_rename(std::span<char *const> args) {
    static constexpr std::array<option_def, 7> defs{{{'r', "recursive", false},
                                                     {'j', "jobs", true},
                                                     {'t', "template", true},
                                                     {'\0', "apply", false},
                                                     {'\0', "undo-log", true},
                                                     {'\0', "undo", true},
                                                     {'h', "help", false}}};
    parsed_args a = parse_args(args, defs);
    if (a.has("help")) {
        put_out(rename_help);
        return exit_ok;
    }
    check_rename_usage(a);
    if (a.has("undo"))
        return run_undo(*a.value("undo"));

    book_source_options o = source_options(a);
    undo_log log;
    if (a.has("undo-log") && !log.open(*a.value("undo-log")))
        return exit_failed;
    scan_result r = read_books(find_rename_sources(a.operands(), o.recursive), o.jobs);
    std::optional<std::string> pattern = a.value("template");
    std::vector<planned_rename> plan;
    bool ok = build_plan(r, pattern ? pattern->c_str() : nullptr, plan) && !r.failed;
    if (!a.has("apply")) {
        for (const planned_rename &p : plan)
            put_out(arrow_line(p.from, p.to));
        return ok ? exit_ok : exit_failed;
    }
    ok = apply_plan(plan, log) && ok;
    ok = log.close() && ok;
    return ok ? exit_ok : exit_failed;
}

} // namespace qcli
