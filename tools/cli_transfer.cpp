// SPDX-License-Identifier: MIT
#include "cli_transfer.h"

#include "cli_fs.h"
#include "cli_hash.h"
#include "cli_undo.h"
#include "cli_walk.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qcli {

void kill_point(const char *point) {
    static const char *wanted = std::getenv("QUELVANT_EBOOK_KILL_AT");
    static unsigned seen = 0;
    if (!wanted || !*wanted)
        return;
    std::string_view spec = wanted;
    std::string_view name = spec.substr(0, spec.find(':'));
    // "copying:3" has a name of 7 characters, so the number is read from index 8 and gives 3;
    // without a ':' the name is the whole text and the first arrival counts.
    unsigned nth =
        name.size() < spec.size() ? std::strtoul(wanted + name.size() + 1, nullptr, 10) : 1;
    // The name is compared first, so that seen counts arrivals at the wanted point only.
    if (name == point && ++seen >= nth)
        ::raise(SIGKILL);
}

int make_dirs(const std::string &dir) {
    if (dir.empty() || is_directory(dir))
        return 0;
    std::string parent = dir_of(dir);
    if (parent != dir) {
        if (int err = make_dirs(parent))
            return err;
    }
    // EEXIST is no failure yet: another process may have made the folder meanwhile. The check
    // below then tells a folder from a file of that name.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        return errno;
    return is_directory(dir) ? 0 : ENOTDIR;
}

std::string temp_name_in(const std::string &dir) {
    static const char hex[] = "0123456789abcdef";
    while (true) {
        unsigned char bytes[8];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
            for (unsigned char &b : bytes)
                b = static_cast<unsigned char>(std::rand());
        std::string name = ".quelvant-ebook-";
        for (unsigned char b : bytes)
            name.append(1, hex[b >> 4]).append(1, hex[b & 15]);
        std::string path = join_path(dir, name);
        // The name is only seen to be free, not reserved; the O_EXCL open in fill_temp fails if it
        // is taken in between.
        if (!path_exists(path))
            return path;
    }
}

void sync_dir(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

namespace {

// Closes its descriptor on leaving the scope, early returns included. A negative one is allowed,
// so the result of open can be passed in before it is checked.
class fd_holder {
  public:
    explicit fd_holder(int fd) : fd_(fd) {}
    ~fd_holder() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    fd_holder(const fd_holder &) = delete;
    fd_holder &operator=(const fd_holder &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::string because(const char *what, int err) {
    return std::string(what) + " (" + std::strerror(err) + ")";
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped. An
// interrupting signal only causes a retry; a write of zero bytes counts as failure, or the loop
// might never end.
bool write_all(int fd, const char *data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Copies the bytes of in to out, hashing them as they go by.
std::optional<file_digest> copy_bytes(int in, int out) {
    sha256 hash;
    file_digest d;
    bool ok = read_chunks(in, [&](std::string_view bytes) {
        if (!write_all(out, bytes.data(), bytes.size()))
            return false;
        hash.update(bytes);
        d.size += bytes.size();
        kill_point("copying");
        return true;
    });
    if (!ok)
        return std::nullopt;
    d.digest = hash.finish();
    return d;
}

// The copy of from at temp, its mode and times those of from, synced and
// read back to check it holds the same bytes.
std::optional<step_failure> fill_temp(const std::string &from, const std::string &temp) {
    fd_holder in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        return step_failure{from, because("cannot read", errno)};
    // Mode 0600 keeps the unfinished copy closed to other users until fchmod gives it the mode of
    // the source.
    fd_holder out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return step_failure{dir_of(temp), because("cannot create a file here", errno)};
    kill_point("temp-created");
    std::optional<file_digest> copied = copy_bytes(in.get(), out.get());
    if (!copied)
        return step_failure{temp, because("cannot copy", errno)};
    // Access time first, then modification time, as futimens expects. They are set after the
    // copying, since writing would change the modification time again.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::fchmod(out.get(), st.st_mode & 07777);
    ::futimens(out.get(), times);
    if (::fsync(out.get()) != 0)
        return step_failure{temp, because("cannot sync", errno)};
    kill_point("synced");
    // The size is compared with the one taken before copying, which also catches a source that
    // grew or shrank meanwhile.
    std::optional<file_digest> written = digest_of_file(temp);
    if (!written || *written != *copied ||
        copied->size != static_cast<unsigned long long>(st.st_size))
        return step_failure{temp, "the copy does not match its source"};
    return std::nullopt;
}

std::optional<step_failure> copy_into_place(const std::string &from, const std::string &temp,
                                            const std::string &to, const char *verb) {
    std::optional<step_failure> failed = fill_temp(from, temp);
    if (!failed) {
        int err = rename_no_replace(temp.c_str(), to.c_str());
        if (err == 0) {
            sync_dir(dir_of(to));
            return std::nullopt;
        }
        failed =
            step_failure{from, err == EEXIST ? std::string("not ") + verb + ": " + to + " exists"
                                             : because("cannot write the copy", err)};
    }
    ::unlink(temp.c_str());
    return failed;
}

// A rename cannot cross file systems. When either stat fails the answer is false, which leads to
// the copying path.
bool same_device(const std::string &file, const std::string &dir) {
    struct stat a, b;
    return ::stat(file.c_str(), &a) == 0 && ::stat(dir.c_str(), &b) == 0 && a.st_dev == b.st_dev;
}

} // namespace

std::optional<step_failure> transfer_file(const std::string &from, const std::string &to,
                                          bool keep_source, undo_log *log, const char *verb) {
    std::string dir = dir_of(to);
    // The folder must exist before same_device can stat it.
    if (int err = make_dirs(dir))
        return step_failure{dir, because("cannot create the folder", err)};
    if (!path_exists(from))
        return step_failure{from, std::string("not ") + verb + " (" + std::strerror(ENOENT) + ")"};
    if (!keep_source && same_device(from, dir)) {
        if (log && !log->add({from, to, {}, {}, false}))
            return step_failure{log->path(), "cannot write the undo log"};
        kill_point("logged");
        int err = rename_no_replace(from.c_str(), to.c_str());
        // Takes the entry back. Left in the log after EEXIST, it would make undo_step find both
        // files and report a failure for a step that never happened.
        if (err != 0 && log)
            log->add_not_taken({from, to, {}, {}, false});
        if (err == EEXIST)
            return step_failure{from, std::string("not ") + verb + ": " + to + " exists"};
        if (err != 0)
            return step_failure{from, because((std::string("cannot move to ") + to).c_str(), err)};
        kill_point("moved");
        return std::nullopt;
    }
    // The temporary name is chosen before logging, so that undo can remove a leftover copy; it
    // lies in the target folder because the final rename must stay within one file system.
    logged_step step{from, to, temp_name_in(dir), {}, keep_source};
    if (log && !log->add(step))
        return step_failure{log->path(), "cannot write the undo log"};
    kill_point("logged");
    if (std::optional<step_failure> failed = copy_into_place(from, step.temp, to, verb)) {
        if (log)
            log->add_not_taken(step);
        return failed;
    }
    kill_point("placed");
    if (!keep_source) {
        // add() writes without syncing, so the entry is flushed before the source goes; after a
        // power cut it could otherwise be missing although the book has moved.
        if (log)
            log->sync();
        // No add_not_taken on this failure: the copy is in place, and undo_copy removes it when
        // both files hold the same bytes.
        if (::unlink(from.c_str()) != 0)
            return step_failure{from, because("copied, but cannot remove the source", errno)};
        sync_dir(dir_of(from));
    }
    kill_point("moved");
    return std::nullopt;
}

} // namespace qcli
