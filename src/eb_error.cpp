// SPDX-License-Identifier: MIT
// The calling thread's error slot: every module reports its faults here, and
// hosts read the text back through ebook_last_error.
#include "eb_internal.h"
#include "eb_utf8.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

thread_local char g_err[512];

} // namespace

extern "C" {

void eb_set_error(const char *fmt, ...) {
    // Formatting into a local first lets an argument point into the slot.
    char text[sizeof g_err];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0)
        text[0] = '\0';
    size_t len = std::strlen(text);
    // A message cut to the slot ends on a character boundary, so that a
    // quoted UTF-8 path never leaves half a character behind.
    if (n >= 0 && static_cast<size_t>(n) > len)
        quelvant::drop_partial_char(text, len);
    std::memcpy(g_err, text, len);
    g_err[len] = '\0';
}

void eb_clear_error(void) {
    g_err[0] = '\0';
}

const char *ebook_last_error(void) {
    return g_err;
}

} // extern "C"
