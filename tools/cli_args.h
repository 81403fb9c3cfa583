// SPDX-License-Identifier: MIT
// Command-line parsing in the GNU manner: options anywhere among the operands,
// "--" ending them, "--name=value" or "--name value", bundled short flags
// ("-rj4"), and a lone "-" as an operand.
#ifndef QUELVANT_CLI_ARGS_H
#define QUELVANT_CLI_ARGS_H

#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qcli {

// A mistake in the command line: reported with a hint and exit status 2.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct option_def {
    char short_name; // '\0' when the option has only its long name
    std::string_view long_name;
    bool takes_value;
};

class parsed_args {
  public:
    bool has(std::string_view name) const { return values_.count(std::string(name)) != 0; }
    std::optional<std::string> value(std::string_view name) const;
    const std::vector<std::string> &operands() const { return operands_; }
    size_t option_count() const { return values_.size(); }

    void set(std::string_view name, std::string value) {
        values_[std::string(name)] = std::move(value);
    }
    void add_operand(std::string s) { operands_.push_back(std::move(s)); }

  private:
    std::map<std::string, std::string> values_; // the last of repeated options wins
    std::vector<std::string> operands_;
};

// Parses args (the words after the command name) against defs.
parsed_args parse_args(std::span<char *const> args, std::span<const option_def> defs);

// A positive whole number for an option such as --jobs, capped at max.
unsigned parse_count(std::string_view option, const std::string &text, unsigned max);

} // namespace qcli

#endif
