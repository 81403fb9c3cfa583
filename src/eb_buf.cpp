// SPDX-License-Identifier: MIT
// The growable NUL-terminated byte buffer and the string copy.
#include "eb_internal.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t k_floor = 256;
constexpr size_t k_last_doubling = size_t{1} << 30;

// Capacity for a buffer of capacity cap that must hold need bytes: 256 doubled
// until it suffices, up to 2 GiB; beyond that exactly need.
size_t grown_capacity(size_t cap, size_t need) {
    size_t c = cap;
    if (c == 0) {
        if (need <= k_floor)
            return k_floor;
        c = k_floor;
    }
    while (c <= k_last_doubling) {
        c *= 2;
        if (c >= need)
            return c;
    }
    return need;
}

// Room for n more bytes and the NUL; 0, or -1 with "out of memory" (also
// when len + n + 1 does not fit in a size_t).
int reserve_more(eb_buf *buf, size_t n) {
    if (n > SIZE_MAX - 1 - buf->len) {
        eb_set_error("out of memory");
        return -1;
    }
    return eb_buf_reserve(buf, buf->len + n + 1);
}

} // namespace

extern "C" {

void eb_buf_init(eb_buf *buf) {
    buf->data = nullptr;
    buf->len = 0;
    buf->cap = 0;
}

void eb_buf_free(eb_buf *buf) {
    std::free(buf->data);
    eb_buf_init(buf);
}

void eb_buf_clear(eb_buf *buf) {
    buf->len = 0;
    if (buf->data)
        buf->data[0] = '\0';
}

int eb_buf_reserve(eb_buf *buf, size_t need) {
    if (buf->cap >= need)
        return 0;
    size_t cap = grown_capacity(buf->cap, need);
    void *p = std::realloc(buf->data, cap);
    if (!p) {
        eb_set_error("out of memory");
        return -1;
    }
    buf->data = static_cast<char *>(p);
    buf->cap = cap;
    return 0;
}

int eb_buf_append(eb_buf *buf, const void *src, size_t n) {
    if (n == 0)
        return 0;
    if (reserve_more(buf, n) != 0)
        return -1;
    std::memcpy(buf->data + buf->len, src, n);
    buf->len += n;
    buf->data[buf->len] = '\0';
    return 0;
}

int eb_buf_append_cstr(eb_buf *buf, const char *s) {
    return s ? eb_buf_append(buf, s, std::strlen(s)) : 0;
}

int eb_buf_printf(eb_buf *buf, const char *fmt, ...) {
    char local[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    if (n < 0)
        return -1;
    size_t count = static_cast<size_t>(n);
    if (count < sizeof local)
        return eb_buf_append(buf, local, count);
    if (reserve_more(buf, count) != 0)
        return -1;
    va_start(ap, fmt);
    std::vsnprintf(buf->data + buf->len, count + 1, fmt, ap);
    va_end(ap);
    buf->len += count;
    buf->data[buf->len] = '\0';
    return 0;
}

char *eb_strdup(const char *s) {
    if (!s)
        return nullptr;
    size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(std::malloc(n));
    if (p)
        std::memcpy(p, s, n);
    return p;
}

} // extern "C"
