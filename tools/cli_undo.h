// SPDX-License-Identifier: MIT
// The undo log of rename and organize, and undoing it. Each step is written
// before it is taken, so a run stopped at any moment leaves a log that
// --undo reads (it closes the array itself):
// {"renamed":[{"from":"/abs/old","to":"/abs/new"},...]}
// A copy names its temporary file ("temp") and says whether it keeps its
// source ("copied"); a rename that only changes letter case on a file system
// that ignores case goes through a middle name ("via").
#ifndef QUELVANT_CLI_UNDO_H
#define QUELVANT_CLI_UNDO_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qcli {

struct logged_step {
    std::string from;
    std::string to;
    std::string temp;    // the copy's temporary name; empty for a rename
    std::string via;     // the middle name of a rename done in two steps
    bool copied = false; // the source was kept
};

class undo_log {
  public:
    undo_log() = default;
    ~undo_log() { close(); }
    undo_log(const undo_log &) = delete;
    undo_log &operator=(const undo_log &) = delete;

    // Creates the log; it must not exist yet. false with the failure reported.
    bool open(const std::string &path);
    bool is_open() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }
    bool add(const logged_step &step);
    // A step added but then not taken (it failed): --undo passes it over,
    // so that it never moves a file that came there later.
    bool add_not_taken(const logged_step &step);
    void sync();
    bool close();

  private:
    bool write(std::string_view s);
    std::string path_;
    int fd_ = -1;
    size_t count_ = 0;
};

// The absolute form of a path, so that a log can be undone from anywhere.
std::string absolute(const std::string &path);

// The steps a log records, in the order they were logged; nullopt with the
// failure reported.
std::optional<std::vector<logged_step>> read_undo_log(const std::string &path);

// Undoes the steps of the log at path, last first: exit status.
int run_undo(const std::string &path);

} // namespace qcli

#endif
