// SPDX-License-Identifier: MIT
// The value of a hexadecimal digit, for the escapes of names, strings and
// URLs.
#ifndef QUELVANT_EB_HEX_H
#define QUELVANT_EB_HEX_H

namespace quelvant {

// 0 to 15 for a hexadecimal digit of either case; -1 for any other byte.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace quelvant

#endif
