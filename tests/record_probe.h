// SPDX-License-Identifier: MIT
// Reading a book's full record in a test: written under a chosen name,
// read with ebook_metadata, parsed, and looked into by JSON pointer.
#ifndef QUELVANT_TEST_RECORD_PROBE_H
#define QUELVANT_TEST_RECORD_PROBE_H

#include "eb_json.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <rapidjson/pointer.h>
#include <string>
#include <vector>

namespace testutil {

struct expectation {
    const char *pointer;
    std::string json;
};

// The value at a JSON pointer, written back as compact JSON ("<missing>"
// when the pointer finds nothing).
inline std::string value_at(const quelvant::json_doc &doc, const char *pointer) {
    const quelvant::json_value *v =
        rapidjson::GenericPointer<quelvant::json_value>(pointer).Get(doc);
    if (!v)
        return "<missing>";
    quelvant::json_sink sink;
    quelvant::json_writer w(sink);
    v->Accept(w);
    return sink.release().get();
}

// The record of bytes written as name; nullopt when ebook_metadata fails.
// message receives the error slot after the call.
inline std::optional<std::string> record_of(const std::string &name, const std::string &bytes,
                                            std::string &message) {
    temp_dir d;
    std::optional<std::string> text = take(ebook_metadata(d.write(name, bytes).c_str()));
    message = last_error();
    return text;
}

inline void expect_record(const std::string &text, const std::vector<expectation> &expect) {
    quelvant::json_doc doc;
    ASSERT_TRUE(quelvant::parse_json(doc, text.c_str(), false)) << text;
    for (const expectation &e : expect)
        EXPECT_EQ(value_at(doc, e.pointer), e.json) << e.pointer << " in " << text;
}

} // namespace testutil

#endif
