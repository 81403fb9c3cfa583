// SPDX-License-Identifier: MIT
// quelvant-ebook index: records the books of directories in a catalogue, and
// on later runs reads only the files that are new or changed.
#include "cli_args.h"
#include "cli_catalogue.h"
#include "cli_commands.h"
#include "cli_fs.h"
#include "cli_index_plan.h"
#include "cli_ordered.h"
#include "cli_pool.h"
#include "cli_report.h"
#include "cli_source.h"
#include "cli_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <iterator>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace qcli {

namespace {

// Scans directories, compares the files with the books a catalogue holds, and writes the
// differences. run_index turns the arguments into absolute roots for index_dirs, which takes the
// lock, loads the stored books during the walk, stats the files and builds an index_plan. Inode
// moves are written first, then the files that had to be read, and vanished books are marked gone
// last, because a file just read may still claim one of them by content. A batcher groups the
// moves and reads into transactions.
constexpr const char *index_help =
    "Usage: quelvant-ebook index [-r] [-j N] --db FILE DIR...\n"
    "Records the books of each DIR in the catalogue FILE (an SQLite database,\n"
    "made when missing): each book's metadata with its path, device, inode,\n"
    "size, modification time and content fingerprints (SHA-256 and KOReader's\n"
    "partial MD5). A later run reads only the files that are new or whose size,\n"
    "modification time or inode changed; books whose file disappeared are marked\n"
    "gone, and a book renamed or moved (same inode, or same SHA-256 at a new\n"
    "path) keeps its identity. Nothing is written but the catalogue.\n"
    "\n"
    "  -r, --recursive  walk subdirectories too (symbolic links to directories\n"
    "                   and hidden directories are not entered)\n"
    "  -j, --jobs N     read books on N threads (default: one per core)\n"
    "      --db FILE    the catalogue\n"
    "  -h, --help       show this help\n"
    "\n"
    "Books are written in batches, one transaction each: an index that is\n"
    "interrupted leaves a consistent catalogue, and the next run finishes the\n"
    "work. Exit status 1 when some book, file or directory could not be read.\n";

// Books written per transaction.
constexpr size_t batch_size = 512;

// Makes dir absolute without resolving symbolic links: from /home, "books/../lib/" becomes
// "/home/lib". The trailing slash has to go because the plan matches a root as a prefix followed
// by '/'; the root "/" itself is kept.
std::string absolute_dir(const std::string &dir) {
    std::filesystem::path p(dir);
    if (p.is_relative())
        p = std::filesystem::current_path() / p;
    std::string out = p.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// Only one index writes to a catalogue at a time: a second one would plan
// its writes from a state the first is changing. The lock is released when
// the process ends, however it ends.
class index_lock {
  public:
    explicit index_lock(const std::string &db_path) {
        // O_CREAT gives a first run a file to lock before the catalogue exists.
        fd_ = ::open(db_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw db_error("cannot open database " + db_path + " (" + std::strerror(errno) + ")");
        // LOCK_NB makes a second index fail at once instead of waiting for the first.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
            throw db_error("database " + db_path + " is being indexed by another process");
    }
    ~index_lock() { ::close(fd_); }
    index_lock(const index_lock &) = delete;
    index_lock &operator=(const index_lock &) = delete;

  private:
    int fd_;
};

struct stat_outcome {
    file_state state;
    std::string error; // "" when the file is a regular file that could be stat-ed
};

stat_outcome stat_one(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return {{}, std::string("cannot stat: ") + std::strerror(errno)};
    if (!S_ISREG(st.st_mode))
        return {{}, "not a regular file"};
    return {state_of(st), {}};
}

// The status of every file, taken on up to jobs threads (a rescan is mostly
// this), then reported in path order.
std::vector<found_file> stat_found(std::vector<std::string> files, unsigned jobs, bool &failed) {
    std::vector<stat_outcome> outcomes(files.size());
    // One thread per 2048 files, at least 1 and at most jobs: 10000 files with 8 jobs get 4
    // threads.
    size_t workers = std::clamp<size_t>(files.size() / 2048, 1, jobs ? jobs : 1);
    {
        // The threads join at the end of this block, so every outcome is complete before the loop
        // below reads it.
        std::vector<std::jthread> threads;
        for (size_t t = 0; t < workers; ++t)
            threads.emplace_back([&, t] {
                // Thread t takes files t, t + workers, t + 2 * workers and so on. No two threads
                // write the same outcome, so no lock is needed.
                for (size_t i = t; i < files.size(); i += workers)
                    outcomes[i] = stat_one(files[i]);
            });
    }
    std::vector<found_file> out;
    out.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (!outcomes[i].error.empty()) {
            report(files[i], outcomes[i].error);
            failed = true;
        } else {
            out.push_back({std::move(files[i]), outcomes[i].state});
        }
    }
    return out;
}

// Without a fingerprint, error holds the reason and record stays empty. A file that was
// fingerprinted but not understood as a book has its reason in record.error instead.
struct read_result {
    std::optional<file_fingerprint> fingerprint;
    std::string error;
    book_record record;
};

read_result read_one(const std::string &path) {
    read_result r;
    r.fingerprint = fingerprint_file(path, r.error);
    if (r.fingerprint)
        r.record = read_book_record(path);
    return r;
}

// Commits every batch_size writes, so that an interrupted run keeps what it
// did.
class batcher {
  public:
    explicit batcher(database &db) : db_(db) {}
    void wrote() {
        if (!t_)
            t_.emplace(db_);
        // count_ runs on across flushes, so commits fall on the 512th write, the 1024th and so on.
        if (++count_ % batch_size == 0)
            flush();
    }
    // Call this before the first statement of a write, so that all its statements fall in the same
    // transaction.
    void begin() {
        if (!t_)
            t_.emplace(db_);
    }
    void flush() {
        if (t_)
            t_->commit();
        t_.reset();
    }

  private:
    database &db_;
    std::optional<transaction> t_;
    size_t count_ = 0;
};

void apply_inode_moves(index_plan &plan, catalogue_writer &w, batcher &b, run_counts &c) {
    for (const inode_move &m : plan.inode_moves()) {
        b.begin();
        // The book whose file was replaced gives up the path before the moved book takes it, so
        // that two live books do not hold one path.
        if (m.replaced)
            w.mark_gone(plan.books()[*m.replaced].id);
        w.move(plan.books()[m.row].id, m.path, m.state);
        b.wrote();
        ++c.moved;
    }
}

// Needs r.fingerprint to be set. A book whose metadata could not be read is still written with its
// fingerprint, so it counts both as unreadable and as added, changed or moved.
void write_read(index_plan &plan, catalogue_writer &w, const read_job &job, read_result &r,
                run_counts &c) {
    if (!r.record.json) {
        report(job.path, r.record.error);
        ++c.unreadable;
    }
    if (job.row) {
        w.replace(plan.books()[*job.row].id, job.path, *r.fingerprint, r.record);
        ++c.changed;
    } else if (std::optional<size_t> row = plan.claim_by_content(r.fingerprint->sha256)) {
        // The claim uses the row up: if two new files have the bytes of a single vanished book,
        // the first continues it and counts as moved, and the second is added as a new book.
        w.replace(plan.books()[*row].id, job.path, *r.fingerprint, r.record);
        ++c.moved;
    } else {
        w.add(job.path, *r.fingerprint, r.record);
        ++c.added;
    }
}

bool read_and_write(index_plan &plan, catalogue_writer &w, batcher &b, unsigned jobs,
                    run_counts &c) {
    bool failed = false;
    const std::vector<read_job> &reads = plan.reads();
    // The first callback only reads files, which suits several threads; changes to the plan, the
    // catalogue and the counts are kept to the second.
    ordered_parallel<read_result>(
        reads.size(), jobs, [&](size_t i) { return read_one(reads[i].path); },
        [&](size_t i, read_result r) {
            // Nothing is written for this file. A book already stored at the path keeps its old
            // state, so the next run sees the difference and tries again.
            if (!r.fingerprint) {
                report(reads[i].path, r.error);
                failed = true;
                return;
            }
            b.begin();
            write_read(plan, w, reads[i], r, c);
            b.wrote();
        });
    return failed;
}

std::string roots_json(const std::vector<std::string> &roots) {
    std::string out = "[";
    for (const std::string &r : roots) {
        // A length above 1 means that a root already follows the bracket, so the comma goes only
        // between roots.
        if (out.size() > 1)
            out += ',';
        append_json_string(out, r);
    }
    return out + "]";
}

std::string summary(const run_counts &c, size_t books) {
    std::string out = std::to_string(books) + " books: " + std::to_string(c.added) + " added, " +
                      std::to_string(c.changed) + " changed, " + std::to_string(c.moved) +
                      " moved, " + std::to_string(c.gone) + " gone, " +
                      std::to_string(c.unchanged) + " unchanged";
    if (c.unreadable)
        out += " (" + std::to_string(c.unreadable) + " could not be read)";
    return out + "\n";
}

int index_dirs(const std::string &db_path, const std::vector<std::string> &roots,
               const book_source_options &o) {
    // Taken before the stored books are loaded, and declared first so that it is released after
    // the database is closed.
    index_lock lock(db_path);
    std::unique_ptr<database> db = open_catalogue(db_path, true);
    // The catalogue is read while the directories are walked.
    auto stored = std::async(std::launch::async, [&] { return load_books(*db); });
    walk_result walk = find_books(roots, o.recursive);
    bool failed = walk.failed;
    std::vector<found_file> found = stat_found(std::move(walk.files), o.jobs, failed);
    // Counted now because found is moved into the plan below.
    size_t books = found.size();
    // A directory that cannot be read now (an unmounted disk) does not mean
    // that its books are gone.
    std::vector<std::string> readable;
    std::copy_if(roots.begin(), roots.end(), std::back_inserter(readable), is_directory);
    // Only readable roots limit what may be marked gone, whereas the writer below is given the
    // full list.
    index_plan plan(stored.get(), readable, o.recursive);
    plan.add_found(std::move(found));

    catalogue_writer w(*db, roots_json(roots), o.recursive);
    run_counts c;
    c.unchanged = plan.unchanged();
    batcher b(*db);
    apply_inode_moves(plan, w, b, c);
    failed |= read_and_write(plan, w, b, o.jobs, c);
    // Commits the last, partly filled batch before the next transaction starts on the same
    // database.
    b.flush();

    // The gone marks and the closing record are committed together, so an interruption leaves
    // neither.
    transaction t(*db);
    for (size_t row : plan.vanished()) {
        w.mark_gone(plan.books()[row].id);
        ++c.gone;
    }
    w.finish(c);
    t.commit();
    put_out(summary(c, books));
    return failed || c.unreadable ? exit_failed : exit_ok;
}

} // namespace

int run_index(std::span<char *const> args) {
    static constexpr std::array<option_def, 4> defs{
        {{'r', "recursive", false}, {'j', "jobs", true}, {'\0', "db", true}, {'h', "help", false}}};
    parsed_args a = parse_args(args, defs);
    // Handled before the other options are checked, so that --help works without --db or a DIR.
    if (a.has("help")) {
        put_out(index_help);
        return exit_ok;
    }
    std::string db_path = db_option(a);
    if (a.operands().empty())
        throw usage_error("index needs at least one DIR");
    book_source_options o = source_options(a);
    std::vector<std::string> roots;
    for (const std::string &dir : a.operands())
        roots.push_back(absolute_dir(dir));
    return index_dirs(db_path, roots, o);
}

} // namespace qcli
