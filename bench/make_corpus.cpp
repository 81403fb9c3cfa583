// SPDX-License-Identifier: MIT
// Builds the benchmark corpus with the project's own generators: books of
// every format in three size groups (about 200 KB, 1 to 5 MB, 100 MB and
// more), a directory that mixes the small and medium ones for the scan, a
// 100,000-entry rename list and a manifest that the benchmark reads.
//
//   make_corpus OUT_DIR [--quick]
//
// Layout under OUT_DIR: FORMAT/GROUP/NAME.EXT, mix/ (hard links),
// rename-100k.json, manifest.tsv ("format group bytes path", paths relative
// to OUT_DIR), records.jsonl (what each book says, one JSON object a line,
// for the full record's round trip). Everything is derived from fixed seeds, so two runs with the
// same generators write the same bytes.
#include "epub_gen.h"
#include "fb2_gen.h"
#include "gen_common.h"

// The MOBI generator joins the others later; until then the corpus has no
// MOBI or AZW3 books and the benchmark says so.
#if __has_include("mobi_gen.h")
#include "mobi_gen.h"
#define CORPUS_WITH_MOBI 1
#else
#define CORPUS_WITH_MOBI 0
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct prng {
    uint64_t s;
    explicit prng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 11);
    }
    size_t between(size_t lo, size_t hi) { return lo + next() % (hi - lo + 1); }
    template <class T, size_t N> const T &pick(const T (&a)[N]) { return a[next() % N]; }
};

const char *const k_first[] = {"Anna",
                               "Boris",
                               "Clara",
                               "David",
                               "Elena",
                               "Frank",
                               "Greta",
                               "Henrik",
                               "Ingrid",
                               "Jonas",
                               "Katja",
                               "Lucas",
                               "Marta",
                               "Nils",
                               "Olga",
                               "Pavel",
                               "Rosa",
                               "Sven",
                               "Tamara",
                               "Ulrich",
                               "Vera",
                               "Walter",
                               "Yusuf",
                               "Zofia",
                               "Aur\xC3\xA9lie",
                               "J\xC3\xBCrgen",
                               "Se\xC3\xA1n",
                               "Ren\xC3\xA9",
                               "Mar\xC3\xAD\x61",
                               "Bj\xC3\xB6rn"};
const char *const k_last[] = {"Abbott",
                              "Brandt",
                              "Castell",
                              "Dunmore",
                              "Eckhart",
                              "Fenwick",
                              "Gallo",
                              "Hartmann",
                              "Ivanova",
                              "Jansen",
                              "Kowalski",
                              "Lindqvist",
                              "Moreau",
                              "Novak",
                              "Okafor",
                              "Petrov",
                              "Quinlan",
                              "Rossi",
                              "Sandoval",
                              "Tanaka",
                              "Ulloa",
                              "Varga",
                              "Weller",
                              "Xu",
                              "Young",
                              "Zimmermann",
                              "M\xC3\xBCller",
                              "Ni\xC3\xB1o",
                              "\xC3\x85str\xC3\xB6m",
                              "Dvo\xC5\x99\xC3\xA1k"};
const char *const k_adjective[] = {"Silent",  "Broken",  "Golden", "Hidden",  "Last", "Northern",
                                   "Crimson", "Winter",  "Lost",   "Distant", "Iron", "Glass",
                                   "Quiet",   "Burning", "Salt",   "Paper"};
const char *const k_noun[] = {"River",   "Garden",  "Lantern", "Harbour", "Kingdom", "Clock",
                              "Orchard", "Mirror",  "Tower",   "Road",    "Archive", "Engine",
                              "Island",  "Letters", "Season",  "Crown",   "Forest",  "Bridge"};
const char *const k_language[] = {"en", "en", "en", "de", "fr", "ru", "es", "it"};

std::string person(prng &r) {
    return std::string(r.pick(k_first)) + " " + r.pick(k_last);
}

std::string title(prng &r) {
    std::string t = std::string("The ") + r.pick(k_adjective) + " " + r.pick(k_noun);
    if (r.next() % 4 == 0)
        t += std::string(" of the ") + r.pick(k_noun);
    return t;
}

std::string series(prng &r) {
    return std::string(r.pick(k_noun)) + " " + r.pick(k_noun) + " Chronicles";
}

// A picture of n bytes as far as the library can tell: the signature and
// trailer of a JPEG (or PNG) around bytes that do not compress.
std::string cover_image(size_t n, bool png, uint32_t seed) {
    std::string s = png ? ebgen::tiny_png(seed) : ebgen::tiny_jpeg(seed);
    size_t tail = png ? 12 : 2;
    std::string end = s.substr(s.size() - tail);
    s.resize(s.size() - tail);
    prng r(seed + 5);
    while (s.size() + tail < n)
        s.push_back(static_cast<char>(r.next() >> 16));
    return s + end;
}

struct book_plan {
    std::string format; // epub, mobi, azw3, fb2
    std::string group;  // small, medium, large
    size_t size = 0;    // the size aimed at
    uint32_t seed = 0;
    std::string rel; // path under the corpus directory
};

// What a book says, beyond its cover: written by the generators and
// listed in records.jsonl, so that the full record can be checked against it.
struct book_text {
    std::string title, author, language, series, series_index;
    std::string publisher, isbn, date, description;
    std::vector<std::string> subjects;
    std::string cover;
    bool png = false;
};

const char *const k_subject[] = {"Fiction", "History", "Travel", "Science", "Poetry", "Mystery"};
const char *const k_publisher[] = {"Lantern Press", "Harbour House", "North Gate Books",
                                   "Paper Crown"};

// A valid ISBN-13 with the 978 prefix.
std::string isbn13(prng &r) {
    std::string s = "978";
    while (s.size() < 12)
        s.push_back(static_cast<char>('0' + r.next() % 10));
    int sum = 0;
    for (size_t i = 0; i < 12; ++i)
        sum += (i % 2 ? 3 : 1) * (s[i] - '0');
    s.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
    return s;
}

std::string date(prng &r) {
    char d[16];
    std::snprintf(d, sizeof d, "%04zu-%02zu-%02zu", r.between(1990, 2024), r.between(1, 12),
                  r.between(1, 28));
    return d;
}

void add_catalogue_fields(book_text &t, uint32_t seed) {
    prng r(seed + 7);
    t.publisher = r.pick(k_publisher);
    t.isbn = isbn13(r);
    t.date = date(r);
    size_t first = r.next() % 6, second = (first + 1 + r.next() % 5) % 6;
    t.subjects = {k_subject[first], k_subject[second]};
    t.description =
        "A tale of the " + std::string(r.pick(k_noun)) + " & the " + r.pick(k_noun) + ".";
}

book_text text_of(const book_plan &p) {
    prng r(p.seed);
    book_text t;
    t.title = title(r);
    t.author = person(r);
    t.language = r.pick(k_language);
    if (r.next() % 3 == 0) {
        t.series = series(r);
        t.series_index = std::to_string(r.between(1, 12));
    }
    t.png = r.next() % 5 == 0;
    // Covers of real books run from tens to hundreds of kilobytes; small
    // books get the smaller ones.
    size_t cover = p.group == "small" ? r.between(20, 60) * 1024 : r.between(80, 400) * 1024;
    t.cover = cover_image(cover, t.png, p.seed);
    add_catalogue_fields(t, p.seed);
    return t;
}

// The description as stored: one HTML paragraph.
std::string description_html(const book_text &t) {
    return "<p>" + ebgen::xml_escape(t.description) + "</p>";
}

std::string epub_catalogue(const book_text &t, bool v3) {
    std::string x = "    <dc:publisher>" + ebgen::xml_escape(t.publisher) + "</dc:publisher>\n";
    x += v3 ? "    <dc:identifier>urn:isbn:" + t.isbn +
                  "</dc:identifier>\n"
                  "    <dc:date>" +
                  t.date + "</dc:date>\n"
            : "    <dc:identifier opf:scheme=\"ISBN\">" + t.isbn + "</dc:identifier>\n";
    for (const std::string &s : t.subjects)
        x += "    <dc:subject>" + ebgen::xml_escape(s) + "</dc:subject>\n";
    return x + "    <dc:description>" + ebgen::xml_escape(description_html(t)) +
           "</dc:description>\n";
}

std::string make_epub(const book_plan &p) {
    book_text t = text_of(p);
    ebgen::epub_params s =
        (p.seed & 1) ? ebgen::sample_epub2_params() : ebgen::sample_epub3_params();
    s.title = t.title;
    s.author = t.author;
    s.language = t.language;
    s.series = t.series;
    s.series_index = t.series_index;
    s.date = t.date;
    s.extra_metadata = epub_catalogue(t, s.version >= 3);
    s.cover = t.cover;
    s.cover_href = t.png ? "images/cover.png" : "images/cover.jpg";
    s.cover_media_type = t.png ? "image/png" : "image/jpeg";
    s.chapters = p.group == "small" ? 8 : p.group == "medium" ? 30 : 60;
    s.target_size = p.size;
    s.seed = p.seed;
    return ebgen::build_epub(s);
}

// Illustrations that a larger FB2 carries before its cover, each a binary
// element of up to 512 KiB, until the document reaches about `size` bytes
// (Base64 grows a binary by a third).
std::vector<ebgen::fb2_binary> illustrations(size_t size, size_t text, uint32_t seed) {
    std::vector<ebgen::fb2_binary> out;
    size_t room = size > text ? (size - text) / 4 * 3 : 0;
    for (uint32_t i = 0; room > 4096; ++i) {
        size_t n = std::min<size_t>(room, 512 * 1024);
        out.push_back({"fig" + std::to_string(i) + ".jpg", "image/jpeg",
                       cover_image(n, false, seed * 977u + i)});
        room -= n;
    }
    return out;
}

std::string make_fb2(const book_plan &p) {
    book_text t = text_of(p);
    prng r(p.seed + 1);
    ebgen::fb2_params s = ebgen::sample_fb2_params();
    s.title = ebgen::xml_escape(t.title);
    std::string first = t.author.substr(0, t.author.find(' '));
    std::string last = t.author.substr(t.author.find(' ') + 1);
    s.authors = {{first, "", last, ""}};
    s.language = t.language;
    s.sequence_name = t.series;
    s.sequence_number = t.series_index;
    s.genres = t.subjects;
    s.annotation = description_html(t);
    s.extra_description = "  <publish-info>\n   <publisher>" + ebgen::xml_escape(t.publisher) +
                          "</publisher>\n   <year>" + t.date.substr(0, 4) + "</year>\n   <isbn>" +
                          t.isbn + "</isbn>\n  </publish-info>\n";
    s.cover = t.cover;
    s.cover_id = t.png ? "cover.png" : "cover.jpg";
    s.cover_content_type = t.png ? "image/png" : "image/jpeg";
    size_t base64_cover = t.cover.size() / 3 * 4 + t.cover.size() / 57;
    size_t rest = p.size > base64_cover ? p.size - base64_cover : 0;
    // Most of a small book is its text; larger ones mostly carry pictures.
    size_t text = p.group == "small" ? rest : p.group == "medium" ? rest / 3 : 8 << 20;
    s.body_size = text;
    s.binaries = illustrations(rest, text, p.seed);
    s.seed = p.seed;
    return ebgen::build_fb2(s);
}

#if CORPUS_WITH_MOBI
// A database name as Kindle tools write it: the title with underscores,
// cut to the 31 bytes the PalmDB field holds.
std::string db_name(const std::string &title) {
    std::string s = title.substr(0, 31);
    std::replace(s.begin(), s.end(), ' ', '_');
    return s;
}

std::string asin(prng &r) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s = "B0";
    while (s.size() < 10)
        s.push_back(digits[r.next() % 36]);
    return s;
}

// Text records and image records as a Kindle book has them: the cover as the
// first image, then illustrations of up to 512 KiB until the file reaches
// about its planned size.
std::string make_mobi(const book_plan &p) {
    book_text t = text_of(p);
    prng r(p.seed + 2);
    ebgen::mobi_params s = ebgen::sample_mobi_params(p.format == "azw3");
    s.db_name = db_name(t.title);
    s.full_name = t.title;
    s.author = t.author;
    s.asin = asin(r);
    s.language = t.language;
    s.cover = t.cover;
    s.cover_index = 0;
    // The sample's own EXTH extras name the sample; these name this book.
    s.extra_exth = {{101, t.publisher, {}},   {503, t.title, {}},
                    {501, "EBOK", {}},        {104, t.isbn, {}},
                    {106, t.date, {}},        {103, description_html(t), {}},
                    {105, t.subjects[0], {}}, {105, t.subjects[1], {}}};
    size_t rest = p.size > t.cover.size() ? p.size - t.cover.size() : 0;
    s.text_size = p.group == "small" ? rest : p.group == "medium" ? rest / 3 : 8 << 20;
    s.images.clear();
    s.images.push_back(std::string()); // the cover's place
    for (size_t room = rest > s.text_size ? rest - s.text_size : 0; room > 4096;) {
        size_t n = std::min<size_t>(room, 512 * 1024);
        s.images.push_back(
            cover_image(n, false, p.seed * 613u + static_cast<uint32_t>(s.images.size())));
        room -= n;
    }
    s.seed = p.seed;
    return ebgen::build_mobi(s);
}
#endif

std::string make_book(const book_plan &p) {
    if (p.format == "epub")
        return make_epub(p);
    if (p.format == "fb2")
        return make_fb2(p);
#if CORPUS_WITH_MOBI
    return make_mobi(p);
#else
    return {};
#endif
}

struct corpus_params {
    int small, medium;
    size_t medium_lo, medium_hi;
    std::vector<size_t> large;
};

const char *extension(const std::string &format) {
    return format == "epub" ? "epub" : format == "fb2" ? "fb2" : format == "azw3" ? "azw3" : "mobi";
}

std::vector<book_plan> plan_corpus(const corpus_params &cp) {
    std::vector<std::string> formats{"epub", "fb2"};
#if CORPUS_WITH_MOBI
    formats.insert(formats.begin() + 1, {"mobi", "azw3"});
#endif
    std::vector<book_plan> plans;
    uint32_t seed = 1000;
    for (const auto &f : formats) {
        prng r(std::hash<std::string>{}(f));
        auto add = [&](const char *group, int i, size_t size) {
            char name[64];
            std::snprintf(name, sizeof name, "%s-%s-%04d.%s", f.c_str(), group, i, extension(f));
            plans.push_back({f, group, size, ++seed, f + "/" + group + "/" + name});
        };
        for (int i = 0; i < cp.small; ++i)
            add("small", i, r.between(150, 250) * 1024);
        for (int i = 0; i < cp.medium; ++i)
            add("medium", i, r.between(cp.medium_lo, cp.medium_hi));
        for (size_t i = 0; i < cp.large.size(); ++i)
            add("large", static_cast<int>(i), cp.large[i]);
    }
    return plans;
}

// Writes every planned book on all cores, largest first so that the long
// ones do not finish last on one thread. False when any book fails.
bool write_books(const fs::path &out, std::vector<book_plan> &plans, std::vector<uint64_t> &sizes) {
    std::vector<size_t> order(plans.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return plans[a].size > plans[b].size; });
    sizes.assign(plans.size(), 0);
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::mutex io;
    // Each large book is built in memory a few times over; fewer threads
    // keep the peak well inside the machine.
    unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 12u));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t k; ok && (k = next++) < order.size();) {
                const book_plan &p = plans[order[k]];
                std::string bytes = make_book(p);
                if (bytes.empty() || !ebgen::write_file((out / p.rel).string(), bytes)) {
                    std::lock_guard<std::mutex> lock(io);
                    std::fprintf(stderr, "make_corpus: cannot write %s\n", p.rel.c_str());
                    ok = false;
                }
                sizes[order[k]] = bytes.size();
            }
        });
    for (auto &t : pool)
        t.join();
    return ok;
}

std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Book objects as a scan would report them for a large library: a share of
// series, a few books that are in it twice (same author and title, so the
// plan must number them), every format.
std::string rename_list(size_t entries) {
    prng r(4242);
    const char *const formats[] = {"epub", "epub", "epub", "fb2", "mobi", "azw3"};
    std::string json = "[";
    json.reserve(entries * 160);
    std::string last_author, last_title;
    for (size_t i = 0; i < entries; ++i) {
        std::string author = person(r), t = title(r);
        if (i && r.next() % 20 == 0) {
            author = last_author;
            t = last_title;
        }
        std::string f = formats[r.next() % 6];
        char path[96];
        std::snprintf(path, sizeof path, "/library/incoming/book_%06zu.%s", i, f.c_str());
        if (i)
            json += ',';
        json += "{\"path\":" + json_string(path) + ",\"format\":" + json_string(f) +
                ",\"title\":" + json_string(t) + ",\"author\":" + json_string(author);
        if (r.next() % 3 == 0)
            json += ",\"series\":" + json_string(series(r)) +
                    ",\"series_index\":" + json_string(std::to_string(r.between(1, 20)));
        json += ",\"has_cover\":true}";
        last_author = author;
        last_title = t;
    }
    return json + "]";
}

// One line of records.jsonl: what the generator wrote into the book, in the
// terms of the full record.
std::string record_line(const book_plan &p) {
    book_text t = text_of(p);
    bool mobi = p.format == "mobi" || p.format == "azw3";
    std::string subjects;
    for (const std::string &s : t.subjects)
        subjects += (subjects.empty() ? "" : ",") + json_string(s);
    std::string line =
        "{\"path\":" + json_string(p.rel) + ",\"title\":" + json_string(t.title) +
        ",\"authors\":[" + json_string(t.author) + "],\"publisher\":" + json_string(t.publisher) +
        ",\"isbn\":" + json_string(t.isbn) +
        ",\"published\":" + json_string(p.format == "fb2" ? t.date.substr(0, 4) : t.date) +
        ",\"subjects\":[" + subjects + "],\"description\":" + json_string(t.description);
    if (t.series.empty() || mobi)
        return line + ",\"series\":null,\"series_index\":null}\n";
    return line + ",\"series\":" + json_string(t.series) +
           ",\"series_index\":" + json_string(t.series_index) + "}\n";
}

bool link_mix(const fs::path &out, const std::vector<book_plan> &plans) {
    fs::create_directories(out / "mix");
    for (const auto &p : plans) {
        if (p.group == "large")
            continue;
        fs::path from = out / p.rel, to = out / "mix" / fs::path(p.rel).filename();
        if (::link(from.c_str(), to.c_str()) != 0 && errno != EEXIST) {
            std::error_code ec;
            fs::copy_file(from, to, ec);
            if (ec) {
                std::fprintf(stderr, "make_corpus: cannot link %s\n", to.c_str());
                return false;
            }
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || (argc == 3 && std::strcmp(argv[2], "--quick") != 0) || argc > 3) {
        std::fprintf(stderr, "usage: make_corpus OUT_DIR [--quick]\n");
        return 2;
    }
    bool quick = argc == 3;
    constexpr size_t mb = 1000 * 1000;
    corpus_params cp =
        quick ? corpus_params{40, 8, 1 * mb, 2 * mb, {20 * mb}}
              : corpus_params{500, 100, 1 * mb, 5 * mb, {100 * mb, 150 * mb, 200 * mb}};
    fs::path out = argv[1];
    std::vector<book_plan> plans = plan_corpus(cp);
    for (const auto &p : plans)
        fs::create_directories((out / p.rel).parent_path());
    std::vector<uint64_t> sizes;
    if (!write_books(out, plans, sizes) || !link_mix(out, plans))
        return 1;
    if (!ebgen::write_file((out / "rename-100k.json").string(), rename_list(100000)))
        return 1;
    std::string manifest;
    uint64_t total = 0;
    for (size_t i = 0; i < plans.size(); ++i) {
        manifest += plans[i].format + "\t" + plans[i].group + "\t" + std::to_string(sizes[i]) +
                    "\t" + plans[i].rel + "\n";
        total += sizes[i];
    }
    if (!ebgen::write_file((out / "manifest.tsv").string(), manifest))
        return 1;
    std::string records;
    for (const auto &p : plans)
        records += record_line(p);
    if (!ebgen::write_file((out / "records.jsonl").string(), records))
        return 1;
    std::printf("corpus: %zu books, %.2f GB%s, in %s\n", plans.size(), total / 1e9,
                CORPUS_WITH_MOBI ? "" : " (no MOBI/AZW3: gen/mobi_gen.h is missing)", out.c_str());
    return 0;
}
