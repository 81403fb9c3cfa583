// SPDX-License-Identifier: MIT
// Times the rename plan on lists of book objects: every book with one and
// the same name, where each book after the first needs a numbered suffix,
// against the same number of books with distinct names, measured in the
// same run. Both grow linearly with the number of books.
#include "quelvant_ebook.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A list of book objects; with same_name every book has the title "Same".
std::string book_list(int books, bool same_name) {
    std::string json = "[";
    for (int i = 0; i < books; ++i) {
        if (i)
            json += ',';
        std::string n = std::to_string(i);
        json += "{\"path\":\"/books/b" + n + ".epub\",\"author\":\"Ann Lee\",\"title\":\"";
        json += same_name ? std::string("Same") : "Book " + n;
        json += "\"}";
    }
    return json + "]";
}

// Best of three runs, in seconds; exits when the plan fails or lacks the
// name that its last book must get.
double time_plan(const std::string &json, const std::string &last_name) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        char *plan = ebook_rename_plan(json.c_str(), nullptr);
        auto stop = std::chrono::steady_clock::now();
        if (!plan || !std::strstr(plan, last_name.c_str())) {
            std::fprintf(stderr, "plan failed: %s\n", plan ? "wrong names" : ebook_last_error());
            std::exit(1);
        }
        ebook_free_string(plan);
        best = std::min(best, std::chrono::duration<double>(stop - start).count());
    }
    return best;
}

struct timing {
    double distinct, same;
};

timing measure(int books) {
    std::string last = std::to_string(books - 1);
    timing t{};
    t.distinct = time_plan(book_list(books, false), "\"Ann Lee - Book " + last + ".epub\"");
    t.same = time_plan(book_list(books, true),
                       "\"Ann Lee - Same (" + std::to_string(books) + ").epub\"");
    std::printf("%7d books: distinct names %8.3f s, one same name %8.3f s, ratio %.2f\n", books,
                t.distinct, t.same, t.same / t.distinct);
    return t;
}

} // namespace

int main() {
    std::printf("rename plan of book objects (best of 3 runs)\n");
    timing small = measure(10000);
    timing large = measure(100000);
    std::printf("growth 10000 -> 100000 books: distinct names x%.1f, one same name x%.1f\n",
                large.distinct / small.distinct, large.same / small.same);
    return 0;
}
