// SPDX-License-Identifier: MIT
#include "cli_undo.h"

#include "cli_fs.h"
#include "cli_hash.h"
#include "cli_json.h"
#include "cli_report.h"
#include "cli_text.h"
#include "cli_transfer.h"
#include "cli_walk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qcli {

namespace {

constexpr std::string_view log_head = "{\"renamed\":[";

// The log of a run that was stopped, which it left open. A stop between two
// writes leaves it after a whole entry or before the first; one inside a
// write can cut it short anywhere (a write is not atomic: kill -9 stops it at
// a page boundary), in the head, in the ",\n" before an entry, or in the
// entry itself, which is the last line. A torn entry's step was never taken:
// each is taken only once its entry is wholly written.
bool parse_stopped_log(json_doc &doc, const std::string &text) {
    if (log_head.substr(0, text.size()) == text)
        return parse_json(doc, std::string(log_head) + "]}");
    auto closed = [&](std::string_view open) {
        while (!open.empty() && (open.back() == '\n' || open.back() == ','))
            open.remove_suffix(1);
        return parse_json(doc, std::string(open) + "]}");
    };
    size_t last_line = text.rfind('\n');
    return closed(text) ||
           (last_line != std::string::npos && closed(std::string_view(text).substr(0, last_line)));
}

} // namespace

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

bool undo_log::open(const std::string &path) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        report(path, std::string("cannot create undo log (") + std::strerror(errno) + ")");
        return false;
    }
    kill_point("log-created");
    return write(log_head);
}

bool undo_log::add(const logged_step &step) {
    std::string item = count_++ ? ",\n{\"from\":" : "\n{\"from\":";
    append_json_string(item, absolute(step.from));
    item += ",\"to\":";
    append_json_string(item, absolute(step.to));
    if (!step.temp.empty()) {
        item += ",\"temp\":";
        append_json_string(item, absolute(step.temp));
        item += step.copied ? ",\"copied\":true" : ",\"copied\":false";
    }
    if (!step.via.empty()) {
        item += ",\"via\":";
        append_json_string(item, absolute(step.via));
    }
    item += "}";
    return write(item);
}

bool undo_log::add_not_taken(const logged_step &step) {
    std::string item = ",\n{\"from\":";
    append_json_string(item, absolute(step.from));
    item += ",\"to\":";
    append_json_string(item, absolute(step.to));
    item += ",\"not_taken\":true}";
    return write(item);
}

void undo_log::sync() {
    if (fd_ >= 0)
        ::fdatasync(fd_);
}

bool undo_log::close() {
    if (fd_ < 0)
        return true;
    bool ok = write("\n]}\n");
    ok = ::fsync(fd_) == 0 && ok;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    return ok;
}

bool undo_log::write(std::string_view s) {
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

std::optional<std::vector<logged_step>> read_undo_log(const std::string &path) {
    std::optional<std::string> text = read_whole_file(path);
    if (!text) {
        report(path, std::string("cannot read undo log (") + std::strerror(errno) + ")");
        return std::nullopt;
    }
    json_doc doc;
    if (!parse_json(doc, *text) && !parse_stopped_log(doc, *text)) {
        report(path, "not an undo log (invalid JSON)");
        return std::nullopt;
    }
    const json_value *renamed = member(doc, "renamed");
    if (!renamed || !renamed->IsArray()) {
        report(path, "not an undo log (no \"renamed\" array)");
        return std::nullopt;
    }
    std::vector<logged_step> out;
    for (const json_value &item : renamed->GetArray()) {
        if (!has_string(item, "from") || !has_string(item, "to")) {
            report(path, "not an undo log (an entry lacks \"from\" or \"to\")");
            return std::nullopt;
        }
        logged_step step{text_of(item, "from"), text_of(item, "to"), text_of(item, "temp"),
                         text_of(item, "via"), flag_of(item, "copied")};
        if (!flag_of(item, "not_taken")) {
            out.push_back(std::move(step));
            continue;
        }
        for (auto it = out.rbegin(); it != out.rend(); ++it)
            if (it->from == step.from && it->to == step.to) {
                out.erase(std::next(it).base());
                break;
            }
    }
    return out;
}

namespace {

// A rename through a middle name (a change of letter case only) undone: the
// names are told apart by the directory's own entries, since a lookup finds
// the file under either.
bool undo_two_step(const logged_step &s) {
    int err = 0;
    if (path_exists(s.via))
        err = rename_no_replace(s.via.c_str(), s.from.c_str());
    else if (has_entry(s.to) && !has_entry(s.from))
        err = rename_in_two_steps(s.to, temp_name_in(dir_of(s.to)), s.from);
    else if (has_entry(s.from))
        return true;
    else
        err = ENOENT;
    if (err != 0) {
        report(s.to, "not restored to " + s.from + " (" + std::strerror(err) + ")");
        return false;
    }
    put_out(printable(s.to) + " -> " + printable(s.from) + "\n");
    return true;
}

bool undo_move(const logged_step &s) {
    std::optional<step_failure> failed = transfer_file(s.to, s.from, false, nullptr, "renamed");
    if (failed) {
        report(failed->subject, failed->message);
        return false;
    }
    put_out(printable(s.to) + " -> " + printable(s.from) + "\n");
    return true;
}

// A copy whose source is still there is removed, when it still holds the
// source's bytes; a copy whose source is gone is moved back.
bool undo_copy(const logged_step &s) {
    if (!path_exists(s.from)) {
        return undo_move(s);
    }
    if (!same_content(s.from, s.to)) {
        report(s.to, "not removed: it differs from " + s.from);
        return false;
    }
    if (::unlink(s.to.c_str()) != 0) {
        report(s.to, std::string("cannot remove (") + std::strerror(errno) + ")");
        return false;
    }
    put_out("removed " + printable(s.to) + "\n");
    return true;
}

// One step undone. A step whose target is missing and whose source is still
// in place was never taken (the run stopped before it).
bool undo_step(const logged_step &s) {
    if (!s.via.empty())
        return undo_two_step(s);
    if (!s.temp.empty() && path_exists(s.temp))
        ::unlink(s.temp.c_str()); // a copy that was never put in place
    if (!path_exists(s.to)) {
        if (path_exists(s.from))
            return true;
        report(s.to, "not restored to " + s.from + " (" + std::strerror(ENOENT) + ")");
        return false;
    }
    if (!s.temp.empty() && (s.copied || path_exists(s.from)))
        return undo_copy(s);
    if (path_exists(s.from)) {
        report(s.to, "not renamed: " + s.from + " exists");
        return false;
    }
    return undo_move(s);
}

} // namespace

int run_undo(const std::string &path) {
    std::optional<std::vector<logged_step>> done = read_undo_log(path);
    if (!done)
        return exit_failed;
    bool ok = true;
    for (auto it = done->rbegin(); it != done->rend(); ++it)
        ok = undo_step(*it) && ok;
    return ok ? exit_ok : exit_failed;
}

} // namespace qcli
