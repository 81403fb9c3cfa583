// SPDX-License-Identifier: MIT
// Exhausted memory: the k-th allocation of an operation fails, for every k the
// operation reaches. The operation must not crash or leak, and its result must
// be either the correct one, a degraded one (a field left out), or its
// documented failure with its message.
//
// The process's malloc family is replaced (glibc allows it), so allocations of
// the library, the C++ runtime, libzip and zlib are all counted. The sanitizer
// build brings its own allocator, so this test runs in the plain build only.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "eb_json.h"
#include "samples.h"
#include "test_util.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define EBOOK_OWN_ALLOCATOR 0
#else
#define EBOOK_OWN_ALLOCATOR 1
#endif

#if EBOOK_OWN_ALLOCATOR
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
std::atomic<bool> g_armed{false};
std::atomic<long> g_calls{0};   // allocations seen while armed
std::atomic<long> g_fail_at{0}; // the call number that fails
std::atomic<long> g_live{0};    // blocks allocated minus blocks freed while armed

bool should_fail() {
    if (!g_armed.load(std::memory_order_relaxed))
        return false;
    if (g_calls.fetch_add(1) + 1 != g_fail_at.load())
        return false;
    errno = ENOMEM; // as the C library's allocator reports it
    return true;
}
void note_alloc(void *p) {
    if (p && g_armed.load(std::memory_order_relaxed))
        g_live.fetch_add(1);
}
} // namespace

extern "C" {
void *malloc(size_t n) {
    if (should_fail())
        return nullptr;
    void *p = __libc_malloc(n);
    note_alloc(p);
    return p;
}
void *calloc(size_t a, size_t b) {
    if (should_fail())
        return nullptr;
    void *p = __libc_calloc(a, b);
    note_alloc(p);
    return p;
}
void *realloc(void *old, size_t n) {
    if (!old)
        return malloc(n);
    if (n == 0) {
        free(old);
        return nullptr;
    }
    if (should_fail())
        return nullptr;
    return __libc_realloc(old, n);
}
void free(void *p) {
    if (p && g_armed.load(std::memory_order_relaxed))
        g_live.fetch_sub(1);
    __libc_free(p);
}
int posix_memalign(void **out, size_t align, size_t n) {
    if (should_fail())
        return ENOMEM;
    *out = __libc_memalign(align, n);
    note_alloc(*out);
    return *out ? 0 : ENOMEM;
}
void *aligned_alloc(size_t align, size_t n) {
    if (should_fail())
        return nullptr;
    void *p = __libc_memalign(align, n);
    note_alloc(p);
    return p;
}
void *memalign(size_t align, size_t n) {
    return aligned_alloc(align, n);
}
}
#endif

namespace {

using testutil::temp_dir;

// One run of an operation: its text (or nullopt) and the slot afterwards.
struct outcome {
    std::optional<std::string> text;
    std::string error;
};

// An operation in two steps: `run` calls the library while allocations may
// fail and returns the library's string (or NULL); `collect` turns that into
// an outcome afterwards, with the allocator back to normal.
struct operation {
    std::function<char *()> run;
    std::function<outcome(char *)> collect = [](char *text) {
        std::string error = ebook_last_error();
        return outcome{testutil::take(text), error};
    };
};

#if EBOOK_OWN_ALLOCATOR
struct sweep_result {
    long points = 0;   // allocation points failed one by one
    long failures = 0; // runs that ended in the documented failure
    long degraded = 0; // runs that succeeded with something left out
};

outcome run_once(const operation &op, long fail_at, long *calls, long *live) {
    g_calls = 0;
    g_fail_at = fail_at;
    g_live = 0;
    g_armed = true;
    char *text = op.run();
    g_armed = false;
    *calls = g_calls.load();
    // Only the returned string may outlive the call.
    *live = g_live.load() - (text ? 1 : 0);
    return op.collect(text);
}

// Runs op with its k-th allocation failing, for k = 1, 2, ... until a run
// makes fewer than k allocations. `judge` checks each outcome that differs
// from the correct one.
sweep_result sweep(const operation &op,
                   const std::function<bool(const outcome &, const outcome &)> &judge) {
    long calls = 0, live = 0;
    run_once(op, 0, &calls, &live); // warms up one-time caches of the C library
    outcome good = run_once(op, 0, &calls, &live);
    EXPECT_EQ(live, 0) << "leak without any failure";
    sweep_result r;
    for (long k = 1;; ++k) {
        outcome got = run_once(op, k, &calls, &live);
        EXPECT_EQ(live, 0) << "leak with allocation " << k << " failing";
        if (calls < k)
            break;
        ++r.points;
        if (got.text == good.text)
            continue;
        if (!got.text)
            ++r.failures;
        else
            ++r.degraded;
        EXPECT_TRUE(judge(good, got))
            << "allocation " << k << " failing gave: " << (got.text ? *got.text : "<null>") << " / "
            << got.error;
    }
    return r;
}

const std::set<std::string> k_oom_messages = {"out of memory", "json write failed",
                                              "yyjson alloc failed"};

// A system call that failed for want of memory reports it in its own words.
bool oom_failure(const std::string &error) {
    return k_oom_messages.count(error) > 0 ||
           error.find("(" + std::string(std::strerror(ENOMEM)) + ")") != std::string::npos;
}

// Every string member of `got` equals the correct one or is empty, and no
// member is invented: exhausted memory may only leave things out.
bool degraded_object(const quelvant::json_value &good, const quelvant::json_value &got) {
    if (!got.IsObject() || !good.IsObject())
        return false;
    for (auto it = got.MemberBegin(); it != got.MemberEnd(); ++it) {
        const quelvant::json_value *g = quelvant::find_member(good, it->name.GetString());
        if (!g) {
            // A failed book in the scan reports its exhausted memory.
            if (std::string(it->name.GetString()) == "error" && it->value.IsString() &&
                oom_failure(it->value.GetString()))
                continue;
            return false;
        }
        if (it->value.IsString() && g->IsString()) {
            std::string v = it->value.GetString();
            if (!v.empty() && v != g->GetString())
                return false;
        } else if (it->value.IsBool() && g->IsBool()) {
            if (it->value.GetBool() && !g->GetBool())
                return false;
        } else if (!(it->value == *g)) {
            return false;
        }
    }
    return true;
}

bool judge_json(const outcome &good, const outcome &got) {
    if (!got.text)
        return oom_failure(got.error);
    quelvant::json_doc a, b;
    if (!quelvant::parse_json(a, good.text->c_str(), false) ||
        !quelvant::parse_json(b, got.text->c_str(), false))
        return false;
    if (a.IsObject())
        return degraded_object(a, b);
    if (!a.IsArray() || !b.IsArray() || b.Size() > a.Size())
        return false;
    // Entries keep their order; an entry may be missing altogether.
    rapidjson::SizeType j = 0;
    for (rapidjson::SizeType i = 0; i < b.Size(); ++i) {
        while (j < a.Size() && !degraded_object(a[j], b[i]))
            ++j;
        if (j == a.Size())
            return false;
        ++j;
    }
    return true;
}

class AllocFailure : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto &s : ebgen::sample_books())
            books.push_back(dir.write(s.name, s.bytes));
        ASSERT_FALSE(books.empty());
    }
    temp_dir dir;
    std::vector<std::string> books;
};

TEST_F(AllocFailure, InfoOnEverySample) {
    for (const auto &b : books) {
        auto r = sweep({[&] { return ebook_info(b.c_str()); }}, judge_json);
        EXPECT_GT(r.points, 0) << b;
        std::printf("ebook_info %s: %ld allocation points, %ld failed, %ld degraded\n", b.c_str(),
                    r.points, r.failures, r.degraded);
    }
}

// The full record has no degraded form: it is whole, or the call fails for
// want of memory.
TEST_F(AllocFailure, MetadataOnEverySample) {
    auto whole_or_failed = [](const outcome &, const outcome &got) {
        return !got.text && oom_failure(got.error);
    };
    for (const auto &b : books) {
        auto r = sweep({[&] { return ebook_metadata(b.c_str()); }}, whole_or_failed);
        EXPECT_GT(r.points, 0) << b;
        EXPECT_EQ(r.degraded, 0) << b;
        std::printf("ebook_metadata %s: %ld allocation points, %ld failed\n", b.c_str(), r.points,
                    r.failures);
    }
}

TEST_F(AllocFailure, CoverOnEverySample) {
    std::string out = dir.path() + "/cover.out";
    for (const auto &b : books) {
        int rc = 0;
        operation op{[&]() -> char * {
                         std::remove(out.c_str());
                         rc = ebook_extract_cover(b.c_str(), out.c_str());
                         return nullptr;
                     },
                     [&](char *) {
                         outcome o{std::nullopt, ebook_last_error()};
                         if (rc == 0)
                             o.text = testutil::read_file(out).value_or("<unreadable>");
                         return o;
                     }};
        auto r = sweep(op, [](const outcome &good, const outcome &got) {
            if (got.text)
                return false; // a written cover is always the whole cover
            return oom_failure(got.error) || (!good.text && got.error == good.error) ||
                   got.error == "no cover image found";
        });
        std::printf("ebook_extract_cover %s: %ld allocation points\n", b.c_str(), r.points);
    }
}

TEST_F(AllocFailure, ScanOfTheSamples) {
    auto r = sweep({[&] { return ebook_scan_dir(dir.path().c_str()); }}, judge_json);
    EXPECT_GT(r.points, 0);
    std::printf("ebook_scan_dir: %ld allocation points\n", r.points);
}

TEST_F(AllocFailure, RenamePlanOfPathsAndObjects) {
    std::string list = "[";
    for (const auto &b : books)
        list += "\"" + b + "\",";
    list += "{\"title\":\"Same\"},{\"title\":\"Same\"},{\"path\":\"x/y.fb2\",\"author\":\"A\"}]";
    auto r = sweep({[&] { return ebook_rename_plan(list.c_str(), nullptr); }},
                   [](const outcome &good, const outcome &got) {
                       // A plan under exhausted memory is whole, fails, or has entries
                       // whose names fell back to the defaults of an unreadable book.
                       if (!got.text)
                           return oom_failure(got.error);
                       quelvant::json_doc a, b;
                       return quelvant::parse_json(a, good.text->c_str(), false) &&
                              quelvant::parse_json(b, got.text->c_str(), false) && b.IsArray() &&
                              b.Size() <= a.Size();
                   });
    EXPECT_GT(r.points, 0);
    std::printf("ebook_rename_plan: %ld allocation points\n", r.points);
}
#else
TEST(AllocFailure, NeedsThePlainAllocator) {
    GTEST_SKIP() << "sanitizer build owns malloc";
}
#endif

} // namespace
