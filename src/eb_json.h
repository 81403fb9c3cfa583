// SPDX-License-Identifier: MIT
// JSON through rapidjson, shaped to what the library promises its callers:
// compact output, '/' and non-ASCII unescaped, bytes that are not valid UTF-8
// written through unchanged, and strict parsing of outside input.
#ifndef QUELVANT_EB_JSON_H
#define QUELVANT_EB_JSON_H

#include "eb_support.h"
#include "eb_utf8.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

namespace quelvant {

// rapidjson does not check its allocator's results; this one throws instead
// of returning NULL, and the entry point's guard turns that into a failure.
struct throwing_allocator {
    static const bool kNeedFree = true;
    void *Malloc(size_t size) {
        if (!size)
            return nullptr;
        void *p = std::malloc(size);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    void *Realloc(void *old, size_t, size_t size) {
        if (!size) {
            std::free(old);
            return nullptr;
        }
        void *p = std::realloc(old, size);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    static void Free(void *p) { std::free(p); }
};

using json_pool = rapidjson::MemoryPoolAllocator<throwing_allocator>;
using json_doc = rapidjson::GenericDocument<rapidjson::UTF8<>, json_pool, throwing_allocator>;
using json_value = json_doc::ValueType;

// Output stream for rapidjson's Writer that collects the text in a C
// allocation, so the result can be handed to the caller as it is.
class json_sink {
  public:
    using Ch = char;

    void Put(char c) {
        eb_buf &b = *buf_.get();
        if (b.len + 1 < b.cap) {
            b.data[b.len++] = c;
            return;
        }
        buf_.append(std::string_view(&c, 1));
    }
    void Flush() {}
    // Bytes as they are, in one copy.
    void append(std::string_view s) {
        eb_buf &b = *buf_.get();
        if (b.len + s.size() < b.cap) {
            std::memcpy(b.data + b.len, s.data(), s.size());
            b.len += s.size();
            return;
        }
        buf_.append(s);
    }
    // Room for n more bytes at the end, where the caller writes them before
    // it commits their count.
    char *claim(size_t n) {
        eb_buf &b = *buf_.get();
        if (b.len + n >= b.cap)
            buf_.reserve(b.len + n + 1);
        return b.data + b.len;
    }
    void commit(size_t n) noexcept { buf_.get()->len += n; }
    // The last byte written, '\0' before the first.
    char last() const noexcept {
        const eb_buf &b = *buf_.get();
        return b.len ? b.data[b.len - 1] : '\0';
    }
    // Room for n more bytes, so that a large text grows its buffer once.
    void reserve(size_t n) { buf_.reserve(buf_.size() + n + 1); }

    // The text written so far as a heap string ("" when nothing was written).
    // The sink is empty afterwards. Throws bad_alloc.
    c_str release() {
        if (eb_buf *b = buf_.get(); b->data)
            b->data[b->len] = '\0';
        return buf_.release();
    }

  private:
    owned_buf buf_;
};

// No encoding validation: invalid UTF-8 is copied through byte for byte.
using json_writer = rapidjson::Writer<json_sink, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                      throwing_allocator, rapidjson::kWriteNoFlags>;

inline void write_string(json_writer &w, const char *key, std::string_view value) {
    w.Key(key);
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// Parses text as standard JSON: no comments, trailing commas, NaN or BOM.
// `validate_utf8` rejects text that is not valid UTF-8. The parser is
// iterative, so deep nesting cannot exhaust the stack. False on any error.
inline bool parse_json(json_doc &doc, const char *text, bool validate_utf8) {
    // Checked here rather than by rapidjson's own validation, which reads past
    // the terminating NUL when the text ends inside a character.
    if (validate_utf8 && !is_valid_utf8(text))
        return false;
    doc.Parse<rapidjson::kParseIterativeFlag>(text);
    return !doc.HasParseError();
}

// The first member called key, or nullptr.
inline const json_value *find_member(const json_value &obj, const char *key) {
    if (!obj.IsObject())
        return nullptr;
    auto it = obj.FindMember(key);
    return it == obj.MemberEnd() ? nullptr : &it->value;
}

// The value of the first member called key when it is a string.
inline bool string_member(const json_value &obj, const char *key, std::string_view &out) {
    const json_value *v = find_member(obj, key);
    if (!v || !v->IsString())
        return false;
    out = std::string_view(v->GetString(), v->GetStringLength());
    return true;
}

} // namespace quelvant

#endif
