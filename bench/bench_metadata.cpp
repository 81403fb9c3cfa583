// SPDX-License-Identifier: MIT
// The full record against the book object, on the corpus of make_corpus, in
// one run: first the round trip (every book's record must say what the
// generator wrote, as records.jsonl lists it), then ebook_metadata timed
// against ebook_info per format and size group, passes interleaved so that
// both see the same machine.
//
//   bench_metadata CORPUS_DIR [--passes N] [--files N]
//
// Prints one row per group: files, the best per-call time of each call over
// the passes, and their ratio. Exit status 1 when a record does not round
// trip.
#include "quelvant_ebook.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct book {
    std::string format, group, path;
};

std::vector<book> read_manifest(const std::string &dir) {
    std::vector<book> out;
    std::ifstream in(dir + "/manifest.tsv");
    std::string format, group, bytes, rel;
    while (in >> format >> group >> bytes >> rel)
        out.push_back({format, group, dir + "/" + rel});
    return out;
}

std::string take(char *s) {
    std::string out = s ? s : "";
    ebook_free_string(s);
    return out;
}

// The value at a path of member names and indexes ("series/0/name"), or
// nullptr.
const rapidjson::Value *at(const rapidjson::Value &root, const std::string &path) {
    const rapidjson::Value *v = &root;
    std::stringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');) {
        if (v->IsArray()) {
            size_t i = std::strtoul(part.c_str(), nullptr, 10);
            if (i >= v->Size())
                return nullptr;
            v = &(*v)[static_cast<rapidjson::SizeType>(i)];
        } else if (v->IsObject() && v->HasMember(part.c_str())) {
            v = &(*v)[part.c_str()];
        } else {
            return nullptr;
        }
    }
    return v;
}

bool same(const rapidjson::Value *a, const rapidjson::Value *b) {
    if (!a || !b)
        return a == b;
    return *a == *b;
}

// The names of the subjects (their "text" members).
rapidjson::Value subject_texts(const rapidjson::Value &record,
                               rapidjson::Document::AllocatorType &a) {
    rapidjson::Value out(rapidjson::kArrayType);
    if (const rapidjson::Value *list = at(record, "subjects"); list && list->IsArray())
        for (const auto &s : list->GetArray())
            if (s.IsObject() && s.HasMember("text"))
                out.PushBack(rapidjson::Value(s["text"], a), a);
    return out;
}

// Compares one book's record with what the generator wrote; prints each
// difference.
bool round_trips(const std::string &path, const rapidjson::Value &want) {
    std::string text = take(ebook_metadata(path.c_str()));
    rapidjson::Document got;
    got.Parse(text.c_str());
    if (got.HasParseError() || !got.IsObject()) {
        std::printf("round trip: %s: no record (%s)\n", path.c_str(), ebook_last_error());
        return false;
    }
    rapidjson::Value null;
    rapidjson::Value subjects = subject_texts(got, got.GetAllocator());
    const std::pair<const char *, const rapidjson::Value *> checks[] = {
        {"title", at(got, "title")},
        {"authors", at(got, "authors")},
        {"publisher", at(got, "publisher")},
        {"isbn", at(got, "isbn")},
        {"published", at(got, "published/iso")},
        {"subjects", &subjects},
        {"description", at(got, "description/text")},
        {"series", at(got, "series/0/name") ? at(got, "series/0/name") : &null},
        {"series_index", at(got, "series/0/index") ? at(got, "series/0/index") : &null},
    };
    bool ok = true;
    for (const auto &[key, value] : checks) {
        if (!same(at(want, key), value)) {
            std::printf("round trip: %s: %s differs\n", path.c_str(), key);
            ok = false;
        }
    }
    return ok;
}

int check_corpus(const std::string &dir) {
    std::ifstream in(dir + "/records.jsonl");
    size_t books = 0, bad = 0;
    for (std::string line; std::getline(in, line);) {
        rapidjson::Document want;
        want.Parse(line.c_str());
        if (want.HasParseError() || !want.HasMember("path"))
            continue;
        ++books;
        bad += !round_trips(dir + "/" + want["path"].GetString(), want);
    }
    std::printf("round trip: %zu books, %zu differ%s\n", books, bad,
                books ? "" : " (no records.jsonl: rebuild the corpus)");
    return bad || !books ? 1 : 0;
}

double seconds_per_call(char *(*call)(const char *), const std::vector<std::string> &paths) {
    auto start = std::chrono::steady_clock::now();
    for (const std::string &p : paths)
        ebook_free_string(call(p.c_str()));
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    return d.count() / static_cast<double>(paths.size());
}

void time_groups(const std::vector<book> &books, int passes, size_t max_files) {
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> groups;
    for (const book &b : books) {
        auto &paths = groups[{b.format, b.group}];
        if (paths.size() < max_files)
            paths.push_back(b.path);
    }
    std::printf("%-6s %-7s %6s %12s %12s %7s\n", "format", "group", "files", "info us",
                "metadata us", "ratio");
    for (const auto &[key, paths] : groups) {
        double info = 1e30, full = 1e30;
        for (int pass = 0; pass < passes; ++pass) {
            info = std::min(info, seconds_per_call(ebook_info, paths));
            full = std::min(full, seconds_per_call(ebook_metadata, paths));
        }
        std::printf("%-6s %-7s %6zu %12.1f %12.1f %6.2fx%s\n", key.first.c_str(),
                    key.second.c_str(), paths.size(), info * 1e6, full * 1e6, full / info,
                    full / info > 1.5 ? "  over the 1.5x goal" : "");
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_metadata CORPUS_DIR [--passes N] [--files N]\n");
        return 2;
    }
    std::string dir = argv[1];
    int passes = 5;
    size_t max_files = 200;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--passes") == 0)
            passes = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--files") == 0)
            max_files = std::max(1, std::atoi(argv[i + 1]));
    }
    std::vector<book> books = read_manifest(dir);
    if (books.empty()) {
        std::fprintf(stderr, "bench_metadata: no manifest.tsv in %s\n", dir.c_str());
        return 2;
    }
    int status = check_corpus(dir);
    for (const book &b : books) // warms the page cache
        ebook_free_string(ebook_info(b.path.c_str()));
    time_groups(books, passes, max_files);
    return status;
}
