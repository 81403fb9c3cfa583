// SPDX-License-Identifier: MIT
#include "cli_args.h"

namespace qcli {

// nullopt means the option was not given. A flag that was given returns an empty string, as does
// "--name=", so test the optional itself and not the text.
std::optional<std::string> parsed_args::value(std::string_view name) const {
    auto it = values_.find(std::string(name));
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

namespace {

// Names match only in full, with no abbreviations. The pointer returned points into defs and lasts
// as long as the array behind it.
const option_def *find_long(std::span<const option_def> defs, std::string_view name) {
    for (const option_def &s : defs)
        if (s.long_name == name)
            return &s;
    return nullptr;
}

// The '\0' test keeps options that have only a long name out of the match.
const option_def *find_short(std::span<const option_def> defs, char c) {
    for (const option_def &s : defs)
        if (s.short_name != '\0' && s.short_name == c)
            return &s;
    return nullptr;
}

// "--name", "--name=value"; may take the next argument as the value.
void parse_long(std::string_view arg, std::span<char *const> args, size_t &i,
                std::span<const option_def> defs, parsed_args &out) {
    std::string_view body = arg.substr(2);
    size_t eq = body.find('=');
    // Without an '=' eq is npos, and substr then takes the whole body as the name.
    std::string_view name = body.substr(0, eq);
    const option_def *params = find_long(defs, name);
    if (!params)
        throw usage_error("unknown option '--" + std::string(name) + "'");
    if (!params->takes_value) {
        if (eq != std::string_view::npos)
            throw usage_error("option '--" + std::string(name) + "' takes no value");
        // Flags are stored under the long name even when given by their letter, so both spellings
        // share one entry.
        out.set(params->long_name, "");
        return;
    }
    // The split is at the first '=', so "--name=a=b" gives "a=b". "--name=" gives an empty value
    // and does not take the next argument.
    if (eq != std::string_view::npos) {
        out.set(params->long_name, std::string(body.substr(eq + 1)));
        return;
    }
    if (i + 1 >= args.size())
        throw usage_error("option '--" + std::string(name) + "' needs a value");
    // i is the loop index of parse_args: moving it on keeps the value from being read again as an
    // operand or option. The word is taken whatever it looks like, even "--" or one that starts
    // with '-'.
    out.set(params->long_name, args[++i]);
}

// "-abc" or "-jVALUE" or "-j VALUE".
void parse_short(std::string_view arg, std::span<char *const> args, size_t &i,
                 std::span<const option_def> defs, parsed_args &out) {
    for (size_t k = 1; k < arg.size(); ++k) {
        const option_def *params = find_short(defs, arg[k]);
        if (!params)
            throw usage_error("unknown option '-" + std::string(1, arg[k]) + "'");
        if (!params->takes_value) {
            out.set(params->long_name, "");
            continue;
        }
        // In "-rj4", with r a flag and j taking a value, r is set at k = 1, then j at k = 2 takes
        // the rest, "4". An '=' is not split off here: "-j=4" gives "=4".
        if (k + 1 < arg.size()) {
            out.set(params->long_name, std::string(arg.substr(k + 1)));
        } else {
            if (i + 1 >= args.size())
                throw usage_error("option '-" + std::string(1, arg[k]) + "' needs a value");
            out.set(params->long_name, args[++i]);
        }
        // An option with a value ends the bundle, since the letters after it were its value.
        return;
    }
}

} // namespace

parsed_args parse_args(std::span<char *const> args, std::span<const option_def> defs) {
    parsed_args out;
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // The length test makes "" and "-" operands, and also guards the arg[1] read below.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            out.add_operand(std::string(arg));
        } else if (arg == "--") {
            // This must be tested before the "--name" branch, where a bare "--" would be an
            // unknown option with an empty name.
            options_done = true;
        } else if (arg[1] == '-') {
            parse_long(arg, args, i, defs, out);
        } else {
            parse_short(arg, args, i, defs, out);
        }
    }
    return out;
}

unsigned parse_count(std::string_view option, const std::string &text, unsigned max) {
    unsigned long long n = 0;
    // Nine digits reach at most 999999999, which fits a 32-bit unsigned. Longer text is refused
    // even when its extra digits are leading zeros, so whatever n becomes in the loop is not used
    // then.
    bool ok = !text.empty() && text.size() <= 9;
    for (char c : text) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (!ok || n == 0)
        throw usage_error("option '--" + std::string(option) + "' needs a positive number, not '" +
                          text + "'");
    // Too large a number is lowered, not refused: "100" with a max of 64 gives 64.
    return n > max ? max : static_cast<unsigned>(n);
}

} // namespace qcli
