// SPDX-License-Identifier: MIT
// The growable buffer and the string copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "test_util.h"

namespace {

// Checks how the growable buffer picks its capacity, what it leaves behind after a failure and
// what text it holds, then the string copy. Each test owns its buffer through this wrapper, whose
// destructor frees the storage even when a failed ASSERT returns early. text() gives an empty
// string for null data too, so tests that must tell an unallocated buffer from an empty one look
// at data and cap.
struct buffer {
    eb_buf b;
    buffer() { eb_buf_init(&b); }
    ~buffer() { eb_buf_free(&b); }
    std::string text() const { return b.data ? std::string(b.data, b.len) : std::string(); }
};

TEST(Buf, FirstAppendAllocatesTheFloor) {
    buffer f;
    ASSERT_EQ(eb_buf_append(&f.b, "x", 1), 0);
    EXPECT_EQ(f.b.len, 1u);
    EXPECT_EQ(f.b.cap, 256u);
    EXPECT_STREQ(f.b.data, "x");
}

TEST(Buf, GrowthDoublesFromTheFloor) {
    buffer a;
    std::string s300(300, 'a');
    ASSERT_EQ(eb_buf_append(&a.b, s300.data(), s300.size()), 0);
    EXPECT_EQ(a.b.cap, 512u);

    buffer b;
    ASSERT_EQ(eb_buf_reserve(&b.b, 256), 0);
    EXPECT_EQ(b.b.cap, 256u);
    std::string s257(257, 'b');
    // 257 bytes no longer fit the 256 reserved, so the capacity doubles once to 512.
    ASSERT_EQ(eb_buf_append(&b.b, s257.data(), s257.size()), 0);
    EXPECT_EQ(b.b.cap, 512u);
    EXPECT_EQ(b.text(), s257);
}

// Reservations touch no memory, so the large steps of the rule can be checked
// on real allocations.
TEST(Buf, DoublingStopsAtTwoGibibytes) {
    const size_t gib = size_t{1} << 30;
    buffer f;
    ASSERT_EQ(eb_buf_reserve(&f.b, gib), 0);
    EXPECT_EQ(f.b.cap, gib);
    ASSERT_EQ(eb_buf_reserve(&f.b, gib + 1), 0);
    EXPECT_EQ(f.b.cap, 2 * gib);
    // One byte past 1 GiB doubled to 2 GiB; one byte past 2 GiB gets exactly the size asked for,
    // not 4 GiB.
    ASSERT_EQ(eb_buf_reserve(&f.b, 2 * gib + 1), 0);
    EXPECT_EQ(f.b.cap, 2 * gib + 1);
    EXPECT_EQ(f.b.len, 0u);
}

// A failed
// reservation reports and leaves the buffer as it was.
TEST(Buf, HugeReservationFailsCleanly) {
    buffer f;
    ASSERT_EQ(eb_buf_append(&f.b, "abc", 3), 0);
    eb_clear_error();
    EXPECT_EQ(eb_buf_reserve(&f.b, SIZE_MAX), -1);
    EXPECT_EQ(testutil::last_error(), "out of memory");
    EXPECT_EQ(f.text(), "abc");
    EXPECT_EQ(f.b.cap, 256u);
}

TEST(Buf, AppendLengthOverflowIsOutOfMemory) {
    buffer f;
    ASSERT_EQ(eb_buf_append(&f.b, "abc", 3), 0);
    char *before = f.b.data;
    eb_clear_error();
    // 3 bytes held plus SIZE_MAX - 2 wraps to 0, which an unchecked sum would take as fitting. The
    // append must be refused before it reads the source, which is far shorter than the length
    // given.
    EXPECT_EQ(eb_buf_append(&f.b, "x", SIZE_MAX - 2), -1);
    EXPECT_EQ(testutil::last_error(), "out of memory");
    EXPECT_EQ(f.b.data, before);
    EXPECT_EQ(f.text(), "abc");
    EXPECT_EQ(f.b.data[3], '\0');
}

TEST(Buf, EmptyAppendsAllocateNothing) {
    buffer f;
    EXPECT_EQ(eb_buf_append(&f.b, "x", 0), 0);
    EXPECT_EQ(eb_buf_append_cstr(&f.b, nullptr), 0);
    EXPECT_EQ(eb_buf_append_cstr(&f.b, ""), 0);
    EXPECT_EQ(eb_buf_printf(&f.b, "%s", ""), 0);
    EXPECT_EQ(f.b.data, nullptr);
    EXPECT_EQ(f.b.cap, 0u);
}

TEST(Buf, EmbeddedNulsAreCopied) {
    buffer f;
    ASSERT_EQ(eb_buf_append(&f.b, "a\0b", 3), 0);
    EXPECT_EQ(f.text(), std::string("a\0b", 3));
}

TEST(Buf, PrintfShortAndLongGiveTheSameBytes) {
    // The formatted part is n + 3 bytes long, so 511 already gives 514. The leading "<" shows that
    // printing appends.
    for (size_t n : {0u, 1u, 511u, 512u, 513u, 5000u}) {
        buffer f;
        ASSERT_EQ(eb_buf_append_cstr(&f.b, "<"), 0);
        std::string body(n, 'z');
        ASSERT_EQ(eb_buf_printf(&f.b, "%s|%d", body.c_str(), 42), 0);
        EXPECT_EQ(f.text(), "<" + body + "|42") << n;
        EXPECT_EQ(f.b.data[f.b.len], '\0');
    }
}

TEST(Buf, ClearKeepsTheAllocation) {
    buffer f;
    // Clearing before the first allocation must not write a terminator through the null data.
    eb_buf_clear(&f.b);
    EXPECT_EQ(f.b.data, nullptr);
    ASSERT_EQ(eb_buf_append_cstr(&f.b, "hello"), 0);
    eb_buf_clear(&f.b);
    EXPECT_EQ(f.b.cap, 256u);
    EXPECT_EQ(f.b.len, 0u);
    EXPECT_STREQ(f.b.data, "");
}

TEST(Buf, FreedBufferCanBeReused) {
    buffer f;
    ASSERT_EQ(eb_buf_append_cstr(&f.b, "one"), 0);
    // Freeing resets the fields, so the next append allocates anew and the destructor can free
    // again.
    eb_buf_free(&f.b);
    EXPECT_EQ(f.b.data, nullptr);
    EXPECT_EQ(f.b.cap, 0u);
    ASSERT_EQ(eb_buf_append_cstr(&f.b, "two"), 0);
    EXPECT_EQ(f.text(), "two");
}

TEST(Strdup, CopiesOrPassesNull) {
    EXPECT_EQ(eb_strdup(nullptr), nullptr);
    // An empty string gives an allocated copy to be freed, unlike null.
    char *e = eb_strdup("");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    std::free(e);
    const char *src = "text";
    char *c = eb_strdup(src);
    EXPECT_NE(c, src);
    EXPECT_STREQ(c, "text");
    std::free(c);
}

} // namespace
