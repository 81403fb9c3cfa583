// SPDX-License-Identifier: MIT
// Dates as books write them, read into ISO 8601 with only the parts that are
// there: no month or day is invented and no offset converted, which is where
// other readers shift days.
#include "eb_normalise.h"

#include <utility>

namespace quelvant::norm {
namespace {

// Reads n digits at pos into value; false when they are not all digits.
bool digits_at(std::string_view s, size_t pos, size_t n, int &value) {
    if (pos + n > s.size())
        return false;
    value = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// "DD.MM.YYYY", as FB2 books from Russian tools often write it.
std::optional<std::string> dotted_date(std::string_view s) {
    int day = 0, month = 0, year = 0;
    if (s.size() != 10 || s[2] != '.' || s[5] != '.' || !digits_at(s, 0, 2, day) ||
        !digits_at(s, 3, 2, month) || !digits_at(s, 6, 4, year))
        return std::nullopt;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return std::nullopt;
    return std::string(s.substr(6, 4)) + "-" + std::string(s.substr(3, 2)) + "-" +
           std::string(s.substr(0, 2));
}

// The offset at pos through the end: "Z", "+hh:mm" or "+hhmm", written
// back as "Z" or "+hh:mm". nullopt when malformed.
std::optional<std::string> offset_at(std::string_view s, size_t pos) {
    std::string_view rest = s.substr(pos);
    if (rest.empty())
        return std::string();
    if (rest == "Z")
        return std::string("Z");
    if (rest[0] != '+' && rest[0] != '-')
        return std::nullopt;
    int hh = 0, mm = 0;
    bool colon = rest.size() == 6 && rest[3] == ':';
    if ((!colon && rest.size() != 5) || !digits_at(rest, 1, 2, hh) ||
        !digits_at(rest, colon ? 4 : 3, 2, mm) || hh > 23 || mm > 59)
        return std::nullopt;
    return std::string(rest.substr(0, 3)) + ":" + std::string(rest.substr(colon ? 4 : 3, 2));
}

// The time part after the date ("hh:mm[:ss[.f]][offset]") appended to iso;
// the precision, or nullopt when malformed.
std::optional<std::string> time_part(std::string_view s, std::string &iso) {
    int hh = 0, mm = 0, ss = 0;
    if (s.size() < 5 || s[2] != ':' || !digits_at(s, 0, 2, hh) || !digits_at(s, 3, 2, mm) ||
        hh > 23 || mm > 59)
        return std::nullopt;
    size_t pos = 5;
    std::string precision = "minute";
    if (pos < s.size() && s[pos] == ':') {
        if (!digits_at(s, pos + 1, 2, ss) || ss > 59)
            return std::nullopt;
        pos += 3;
        precision = "second";
        if (pos < s.size() && s[pos] == '.') {
            size_t f = pos + 1;
            while (f < s.size() && s[f] >= '0' && s[f] <= '9')
                ++f;
            if (f == pos + 1)
                return std::nullopt;
            pos = f;
            precision = "fraction";
        }
    }
    std::optional<std::string> offset = offset_at(s, pos);
    if (!offset)
        return std::nullopt;
    iso += 'T';
    iso += s.substr(0, pos);
    iso += *offset;
    return precision;
}

// "YYYY[-MM[-DD[(T| )time]]]".
parsed_date iso_date(std::string_view s) {
    int year = 0, month = 0, day = 0;
    if (!digits_at(s, 0, 4, year) || year < 1)
        return {};
    if (s.size() == 4)
        return {std::string(s), "year"};
    if (s[4] != '-' || !digits_at(s, 5, 2, month) || month < 1 || month > 12)
        return {};
    if (s.size() == 7)
        return {std::string(s), "month"};
    if (s[7] != '-' || !digits_at(s, 8, 2, day) || day < 1 || day > days_in_month(year, month))
        return {};
    std::string iso(s.substr(0, 10));
    // calibre's "undefined" date, written when a book has none.
    if (iso == "0101-01-01")
        return {};
    if (s.size() == 10)
        return {std::move(iso), "day"};
    if (s[10] != 'T' && s[10] != ' ')
        return {};
    std::optional<std::string> precision = time_part(s.substr(11), iso);
    if (!precision)
        return {};
    return {std::move(iso), std::move(precision)};
}

} // namespace

parsed_date parse_date(std::string_view raw) {
    if (collapsed_already(raw))
        return parse_line_date(raw);
    return parse_line_date(collapse_line(raw));
}

parsed_date parse_line_date(std::string_view s) {
    if (std::optional<std::string> dotted = dotted_date(s))
        return {std::move(dotted), "day"};
    return iso_date(s);
}

} // namespace quelvant::norm
