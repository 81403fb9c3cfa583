// SPDX-License-Identifier: MIT
// The EPUB reader: container, package document, series, cover and the
// encryption-manifest test, on archives built in memory.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "epub_gen.h"
#include "gen_common.h"
#include "test_util.h"
#include "zip_gen.h"

using ebgen::build_zip;
using ebgen::make_member;
using ebgen::zip_member;
using testutil::last_error;
using testutil::meta_holder;
using testutil::str;
using testutil::take;
using testutil::temp_dir;

namespace {

// Expected wording of the reader's refusal. The failure table, the generated books and the
// entry-point test compare it whole, so a change of wording in the reader has to be repeated here.
const char k_drm_message[] = "DRM protected EPUB (encryption.xml present); will not decrypt";

// What one run of the reader left behind.
struct reading {
    // Starts at 0, which also means success, so the value counts only once read_book has stored
    // the parser's own result.
    int rc = 0;
    std::string error;
    // Each text is a copy in which a null pointer has become "<null>", so an expected "" means the
    // field was set but empty.
    std::string format, title, author, language, series, series_index, asin;
    // With a cover wanted, this is 1 only in the cases where one was read; with none wanted, it
    // tells that the book declares one. UnreadableCoverClearsTheSlot checks both meanings on the
    // same archives.
    int has_cover = 0;
    int drm = 0;
    std::string cover;
    // Kept beside the cover's bytes because an empty string alone could not tell a null pointer
    // from a cover of length zero.
    bool cover_null = true;
    std::string mime;
};

// Puts a known text into the error slot, parses, then copies every result out so that the reading
// outlives the holder. The planted text tells three outcomes apart: still "stale message" when the
// reader left the slot alone, "" when it was cleared, and anything else when an error was
// reported.
reading read_book(std::string_view bytes, int want_cover = 0) {
    meta_holder m;
    eb_set_error("stale message");
    reading r;
    r.rc = testutil::parse_with(eb_parse_epub, bytes, m.get(), want_cover);
    r.error = last_error();
    // A std::string cannot be built from a null pointer, and the tests need unset and empty kept
    // apart: a self-closed collection meta gives the series "", while a book without any series
    // gives "<null>".
    auto text = [](const char *s) { return s ? std::string(s) : std::string("<null>"); };
    r.format = text(m->format);
    r.title = text(m->title);
    r.author = text(m->author);
    r.language = text(m->language);
    r.series = text(m->series);
    r.series_index = text(m->series_index);
    r.asin = text(m->asin);
    r.has_cover = m->has_cover;
    r.drm = m->drm;
    r.cover_null = m->cover_data == nullptr;
    // The length is passed on because image bytes may hold NULs; a copy that stopped at the first
    // one would cut the cover short.
    if (m->cover_data)
        r.cover.assign(reinterpret_cast<const char *>(m->cover_data), m->cover_len);
    // Copied without the null mapping used for the texts, so this must point to a string even when
    // no cover was loaded; the tests then expect "".
    r.mime = m->cover_mime;
    return r;
}

// A package document around the given metadata and manifest lines.
std::string opf(const std::string &metadata, const std::string &manifest = "") {
    // Both arguments are pasted in as they are, with no escaping and no check. Cases rely on this
    // to place entities, unfinished tags and even NUL bytes in the package, and to put a meta
    // among the manifest's items.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">\n"
           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n" +
           metadata + "\n</metadata>\n<manifest>\n" + manifest + "\n</manifest>\n</package>\n";
}

// Builds one manifest line from raw attribute values. A caller that wants an ampersand in a valid
// href passes "a&amp;b.jpg" and finds exactly that text in the package.
std::string item(const std::string &id, const std::string &href, const std::string &type,
                 const std::string &properties = "") {
    std::string x = "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"" + type + "\"";
    // Without properties the attribute is left out altogether, so the item differs from one that
    // carries an empty list.
    if (!properties.empty())
        x += " properties=\"" + properties + "\"";
    return x + "/>\n";
}

// mimetype, a container naming opf_path, the package document and members.
std::string book(const std::string &package, std::vector<zip_member> members = {},
                 const std::string &opf_path = "content.opf") {
    // opf_path serves both as the path named in the container and as the member's name, so the two
    // agree. Cases in which they must differ build their archive through archive_with_container or
    // cover_book instead.
    std::vector<zip_member> all = {
        make_member("mimetype", "application/epub+zip", false),
        make_member("META-INF/container.xml", ebgen::container_xml(opf_path)),
        make_member(opf_path, package)};
    for (auto &m : members)
        all.push_back(std::move(m));
    return build_zip(all);
}

// Takes the rootfile markup itself rather than a path, so a case can leave the tag out, drop its
// full-path or give two of them.
std::string container_with(const std::string &rootfile_tag) {
    return "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
           "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n<rootfiles>\n" +
           rootfile_tag + "\n</rootfiles>\n</container>\n";
}

// Puts the container in front of the given members and adds nothing else. There is no package
// document unless the caller supplies one, which is how the missing-entry cases come about.
std::string archive_with_container(const std::string &container,
                                   std::vector<zip_member> members = {}) {
    members.insert(members.begin(), make_member("META-INF/container.xml", container));
    return build_zip(members);
}

// Wraps each method tag in an EncryptedData entry that points at the same font file. Since AES
// entries are expected to count as DRM with this very reference, the verdict must come from the
// algorithm and not from the kind of file named. An empty list gives a manifest without entries.
std::string encryption_manifest(const std::vector<std::string> &method_tags) {
    std::string x = "<?xml version=\"1.0\"?>\n<encryption "
                    "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                    "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">\n";
    for (const auto &tag : method_tags)
        x += "<enc:EncryptedData>" + tag +
             "<enc:CipherData><enc:CipherReference URI=\"OEBPS/f.otf\"/></enc:CipherData>"
             "</enc:EncryptedData>\n";
    return x + "</encryption>\n";
}

const std::string k_simple_opf = opf("<dc:title>Plain</dc:title>");
const std::string k_aes = "http://www.w3.org/2001/04/xmlenc#aes128-cbc";
const std::string k_idpf = "http://www.idpf.org/2008/embedding";
const std::string k_adobe = "http://ns.adobe.com/pdf/enc#RC";

// The prefix is free so that cases can show that the element is known by its local name.
// encryption_manifest declares only "enc", yet the tag written with "xenc:" must still be found,
// as must the one with no prefix.
std::string method(const std::string &algorithm, const std::string &prefix = "enc:") {
    return "<" + prefix + "EncryptionMethod Algorithm=\"" + algorithm + "\"/>";
}

// ---- failures -----------------------------------------------------------------

struct failure_case {
    // Becomes the last part of the generated test's name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char *name;
    std::string bytes;
    std::string message;
    // Expected drm flag. In the table it is 1 exactly where the message is k_drm_message; the
    // other failures must leave it at 0.
    int drm;
};

// Stores a checksum that is sure to be wrong: flipping the lowest bit of the true CRC gives
// another value whatever the data is. The contents stay intact, so a failure can only come from
// the check itself. Used on the container, the package, an encryption manifest and a cover.
zip_member broken_crc(zip_member m) {
    m.crc = ebgen::crc32_of(m.data) ^ 1u;
    return m;
}

// Each case breaks one stage of the reading, and together they fix the order of the stages.
// AdeptDrm has no container at all yet expects the DRM message, so the manifests are tested before
// the container is looked up. A rootfile is then sought, next its full-path, and last the package
// it names.
std::vector<failure_case> failure_cases() {
    std::string fb2 = "<?xml version=\"1.0\"?><FictionBook><description/></FictionBook>";
    // Built only to be cut. A ZIP end record without a comment is 22 bytes long, so dropping the
    // last 30 bytes removes all of it and 8 bytes of what stands before it.
    std::string good = book(k_simple_opf);
    // A rootfile that would work, placed after one whose target is absent. The expected error
    // names gone.opf, so the reader must not go on to the second.
    std::string rootfile_ok =
        "<rootfile full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/>";
    // Doubt counts as DRM: an empty Algorithm does, and so does a manifest that fails its CRC
    // although it lists only a font method. One bad manifest among several is enough, in any
    // folder. The code-page name has 480 bytes of E9 plus the 15 of "/encryption.xml", 495 in all,
    // which fits the 511 bytes scanned; as UTF-8 it would take 975 and lose its end. For a missing
    // package the message quotes the path as written, escapes included, though the decoded form
    // was tried too.
    return {
        {"NotAZip", "plain text, not an archive at all", "bad zip / not a valid EPUB archive", 0},
        {"Empty", "", "bad zip / not a valid EPUB archive", 0},
        {"Fb2Document", fb2, "bad zip / not a valid EPUB archive", 0},
        {"TruncatedArchive", good.substr(0, good.size() - 30), "bad zip / not a valid EPUB archive",
         0},
        {"AdeptDrm",
         build_zip({make_member("META-INF/encryption.xml", encryption_manifest({method(k_aes)}))}),
         k_drm_message, 1},
        {"DrmManifestInAnotherFolder",
         book(k_simple_opf,
              {make_member("OEBPS/encryption.xml", encryption_manifest({method(k_aes, "")}))}),
         k_drm_message, 1},
        {"FontAndContentEncryption",
         book(k_simple_opf,
              {make_member("META-INF/encryption.xml",
                           encryption_manifest({method(k_idpf), method(k_aes, "xenc:")}))}),
         k_drm_message, 1},
        {"EmptyAlgorithm",
         book(k_simple_opf,
              {make_member("META-INF/encryption.xml", encryption_manifest({method("")}))}),
         k_drm_message, 1},
        {"UnreadableManifest",
         book(k_simple_opf, {broken_crc(make_member("META-INF/encryption.xml",
                                                    encryption_manifest({method(k_idpf)})))}),
         k_drm_message, 1},
        {"SecondManifestEncryptsContent",
         book(k_simple_opf,
              {make_member("META-INF/encryption.xml", encryption_manifest({method(k_idpf)})),
               make_member("OEBPS/extra/encryption.xml", encryption_manifest({method(k_aes)}))}),
         k_drm_message, 1},
        {"ManifestNamedInALegacyCodePage",
         book(k_simple_opf, {make_member(std::string(480, '\xE9') + "/encryption.xml",
                                         encryption_manifest({method(k_aes)}))}),
         k_drm_message, 1},
        {"NoContainer", build_zip({make_member("content.opf", k_simple_opf)}),
         "missing META-INF/container.xml", 0},
        {"ContainerFailsItsCrc",
         build_zip({broken_crc(
                        make_member("META-INF/container.xml", ebgen::container_xml("content.opf"))),
                    make_member("content.opf", k_simple_opf)}),
         "missing META-INF/container.xml", 0},
        {"NoRootfile", archive_with_container(container_with("")), "no rootfile in container.xml",
         0},
        {"RootfilesWrapperIsNoRootfile",
         archive_with_container("<container><rootfiles full-path=\"content.opf\"/></container>"),
         "no rootfile in container.xml", 0},
        {"RootfileWithoutClose",
         archive_with_container("<container><rootfiles><rootfile full-path=\"content.opf\""),
         "malformed rootfile", 0},
        {"EmptyFullPath", archive_with_container(container_with("<rootfile full-path=\"\"/>")),
         "rootfile missing full-path", 0},
        {"NoFullPath",
         archive_with_container(container_with("<rootfile media-type=\"application/x\"/>")),
         "rootfile missing full-path", 0},
        {"PackageMissing",
         archive_with_container(container_with("<rootfile full-path=\"OEBPS/missing.opf\"/>")),
         "missing zip entry: OEBPS/missing.opf", 0},
        {"PackageFailsItsCrc",
         build_zip({make_member("META-INF/container.xml", ebgen::container_xml("content.opf")),
                    broken_crc(make_member("content.opf", k_simple_opf))}),
         "missing zip entry: content.opf", 0},
        {"DecodedPathMissingTooReportsTheRawPath",
         archive_with_container(container_with("<rootfile full-path=\"my%20book/a&amp;b.opf\"/>"),
                                {make_member("my book/other.opf", k_simple_opf)}),
         "missing zip entry: my%20book/a&amp;b.opf", 0},
        {"OnlyTheFirstRootfileCounts",
         archive_with_container(container_with("<rootfile full-path=\"gone.opf\"/>" + rootfile_ok),
                                {make_member("content.opf", k_simple_opf)}),
         "missing zip entry: gone.opf", 0},
    };
}

// GoogleTest finds this through the type's namespace and prints the case by name. Without it a
// failure would show the struct as a dump of raw bytes.
void PrintTo(const failure_case &c, std::ostream *os) {
    *os << c.name;
}

class EpubFailure : public ::testing::TestWithParam<failure_case> {};

// Every failure must look the same to the caller: -1, the exact message, the format already set,
// no title and no cover.
TEST_P(EpubFailure, ReportsAndStops) {
    const failure_case &c = GetParam();
    // Both settings are run because asking for a cover must change neither the message nor the
    // flags of a book that fails earlier.
    for (int want_cover : {0, 1}) {
        reading r = read_book(c.bytes, want_cover);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.error, c.message);
        EXPECT_EQ(r.drm, c.drm);
        EXPECT_EQ(r.format, "epub") << "the format is set before any test";
        EXPECT_EQ(r.title, "<null>");
        EXPECT_EQ(r.has_cover, 0);
        EXPECT_TRUE(r.cover_null);
    }
    testutil::expect_paths_agree(eb_parse_epub, c.bytes, ".epub");
}

// ValuesIn keeps its own copies of the cases, so the table returned by the call may go away. The
// lambda names each test after its case instead of by number.
INSTANTIATE_TEST_SUITE_P(Books, EpubFailure, ::testing::ValuesIn(failure_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- encryption manifests that protect nothing but fonts ------------------------

TEST(EpubEncryption, FontObfuscationIsNotDrm) {
    // The counterpart of the DRM rows in failure_cases: a manifest whose entries give no foreign
    // algorithm leaves the book readable.
    struct manifest {
        const char *what;
        std::string xml;
    };
    // Several rows sit right beside a DRM case. A method without an Algorithm is harmless here,
    // while Algorithm="" is DRM; an empty manifest is harmless, while one that fails its CRC is
    // DRM. In the look-alike row the AES algorithm stands only on elements with longer names, and
    // a closing tag is no method either, so the font method at the end decides.
    const manifest manifests[] = {
        {"idpf", encryption_manifest({method(k_idpf)})},
        {"adobe", encryption_manifest({method(k_adobe)})},
        {"both, default namespace", encryption_manifest({method(k_idpf, ""), method(k_adobe, "")})},
        {"single-quoted",
         encryption_manifest({"<enc:EncryptionMethod Algorithm='" + k_idpf + "'/>"})},
        {"no method at all", encryption_manifest({})},
        {"method without Algorithm", encryption_manifest({"<enc:EncryptionMethod/>"})},
        {"look-alike element names",
         encryption_manifest({"<enc:EncryptionMethodX Algorithm=\"" + k_aes + "\"/>" +
                              "<EncryptionMethods Algorithm=\"" + k_aes + "\"/>" +
                              "</enc:EncryptionMethod>" + method(k_idpf)})},
        {"empty member", ""},
    };
    for (const auto &m : manifests) {
        // The same plain package is used for each manifest, so getting the title "Plain" shows
        // that the reading went on past the encryption test.
        reading r = read_book(book(k_simple_opf, {make_member("META-INF/encryption.xml", m.xml)}));
        EXPECT_EQ(r.rc, 0) << m.what << ": " << r.error;
        EXPECT_EQ(r.drm, 0) << m.what;
        EXPECT_EQ(r.title, "Plain") << m.what;
    }
}

TEST(EpubEncryption, NamesAreScannedAsTheirFirst511Bytes) {
    // The test for a manifest sees the first 511 bytes of each stored name.
    std::string beyond = std::string(500, 'x') + "/encryption.xml";
    // "/encryption.xml" is 15 bytes long, so this name has 496 + 15 = 511 and just fits. The other
    // has 500 + 15 = 515 and loses its last four bytes, ".xml", so it no longer looks like a
    // manifest.
    std::string within = std::string(496, 'x') + "/encryption.xml";
    std::string aes = encryption_manifest({method(k_aes)});
    // The AES manifest is the same in both books; only the length of its name turns the verdict
    // from readable to DRM.
    reading unseen = read_book(book(k_simple_opf, {make_member(beyond, aes)}));
    EXPECT_EQ(unseen.rc, 0) << unseen.error;
    EXPECT_EQ(unseen.drm, 0);
    reading seen = read_book(book(k_simple_opf, {make_member(within, aes)}));
    EXPECT_EQ(seen.rc, -1);
    EXPECT_EQ(seen.drm, 1);
}

TEST(EpubEncryption, GeneratedBooksOfEachKind) {
    using ebgen::epub_encryption;
    // One generated book: the namespace prefix of its manifest, the kind of encryption, and
    // whether the reader must refuse it.
    struct kind {
        std::string prefix;
        epub_encryption encryption;
        bool drm;
    };
    const kind kinds[] = {
        {"enc", epub_encryption::font_idpf, false}, {"", epub_encryption::font_adobe, false},
        {"enc", epub_encryption::drm, true},        {"", epub_encryption::drm, true},
        {"enc", epub_encryption::none, false},
    };
    for (const auto &k : kinds) {
        // Made afresh on each turn, so that the encryption set for one kind does not carry over to
        // the next.
        ebgen::epub_params made = ebgen::sample_epub2_params();
        made.encryption = k.encryption;
        made.encryption_prefix = k.prefix;
        reading r = read_book(ebgen::build_epub(made), 1);
        EXPECT_EQ(r.drm, k.drm ? 1 : 0);
        if (k.drm) {
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(r.error, k_drm_message);
            EXPECT_EQ(r.title, "<null>");
        } else {
            EXPECT_EQ(r.rc, 0) << r.error;
            EXPECT_EQ(r.title, made.title);
            EXPECT_EQ(r.cover, made.cover);
        }
    }
}

// ---- the sample books ---------------------------------------------------------

TEST(EpubRead, CalibreStyleEpub2) {
    // The parameters serve as the expected values for the archive that sample_epub2 returns, so
    // the two must describe the same book.
    ebgen::epub_params made = ebgen::sample_epub2_params();
    reading r = read_book(ebgen::sample_epub2(), 1);
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.error, "stale message") << "a successful reading leaves the slot alone";
    EXPECT_EQ(r.format, "epub");
    EXPECT_EQ(r.title, made.title);
    EXPECT_EQ(r.author, made.author);
    EXPECT_EQ(r.language, "en");
    EXPECT_EQ(r.series, "Brass & Lantern") << "content attributes are entity-decoded";
    EXPECT_EQ(r.series_index, "2");
    EXPECT_EQ(r.asin, "<null>");
    EXPECT_EQ(r.drm, 0);
    EXPECT_EQ(r.has_cover, 1);
    EXPECT_EQ(r.cover, made.cover);
    EXPECT_EQ(r.mime, "image/jpeg");
}

TEST(EpubRead, Epub3WithCollection) {
    ebgen::epub_params made = ebgen::sample_epub3_params();
    reading r = read_book(ebgen::sample_epub3(), 1);
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.title, made.title);
    EXPECT_EQ(r.author, made.author);
    EXPECT_EQ(r.language, "fr");
    EXPECT_EQ(r.series, "Saisons");
    // The index is kept as text, so a fraction comes back as it was written.
    EXPECT_EQ(r.series_index, "1.5");
    EXPECT_EQ(r.has_cover, 1);
    EXPECT_EQ(r.cover, made.cover);
    EXPECT_EQ(r.mime, "image/png");
}

// The flag says that the package declares a cover; bytes and type come only with loading. A caller
// that does not want the cover must therefore not expect to learn its type.
TEST(EpubRead, CoverIsLoadedOnlyWhenWanted) {
    reading r = read_book(ebgen::sample_epub3(), 0);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.has_cover, 1);
    EXPECT_TRUE(r.cover_null);
    EXPECT_EQ(r.mime, "");
}

TEST(EpubRead, LargeBooksAndLibzipArchives) {
    // The sizes are 204800 and 6291456 bytes. Each is tried with both package versions and with
    // two archive writers, eight readings in all.
    for (size_t size : {size_t{200} << 10, size_t{6} << 20}) {
        for (int version : {2, 3}) {
            ebgen::epub_params made =
                version == 2 ? ebgen::sample_epub2_params() : ebgen::sample_epub3_params();
            made.target_size = size;
            std::vector<zip_member> members = ebgen::epub_members(made);
            std::string ours = build_zip(members);
            // Keeps the generator honest: the archive must lie within a tenth of the size asked
            // for, between 184320 and 225280 bytes for the smaller one. Otherwise a small book
            // could pass for a large one.
            EXPECT_GT(ours.size(), size * 9 / 10);
            EXPECT_LT(ours.size(), size * 11 / 10);
            // The same members packed by libzip, so the reader is not proved only against archives
            // from the tests' own writer.
            std::string theirs = ebgen::libzip_archive(members);
            // An empty result means that no archive was made; stopping here keeps that from
            // showing up as a reader error further down.
            ASSERT_FALSE(theirs.empty());
            for (const std::string *bytes : {&ours, &theirs}) {
                reading r = read_book(*bytes, 1);
                ASSERT_EQ(r.rc, 0) << r.error;
                EXPECT_EQ(r.title, made.title);
                EXPECT_EQ(r.series, made.series);
                EXPECT_EQ(r.series_index, made.series_index);
                EXPECT_EQ(r.cover, made.cover);
            }
        }
    }
}

TEST(EpubRead, MimetypeIsNotConsulted) {
    // One archive carries the type of another format and the next has no mimetype member at all;
    // both must be read like any EPUB.
    std::string with_wrong =
        build_zip({make_member("mimetype", "application/zip", false),
                   make_member("META-INF/container.xml", ebgen::container_xml("content.opf")),
                   make_member("content.opf", k_simple_opf)});
    std::string without = archive_with_container(ebgen::container_xml("content.opf"),
                                                 {make_member("content.opf", k_simple_opf)});
    for (const std::string *bytes : {&with_wrong, &without}) {
        reading r = read_book(*bytes);
        EXPECT_EQ(r.rc, 0) << r.error;
        EXPECT_EQ(r.title, "Plain");
    }
}

// ---- metadata -----------------------------------------------------------------

TEST(EpubMetadata, PrefixedElementsFirstThenBareOnes) {
    // Expected texts use "<null>" for a field that was never set, so a row states all three fields
    // even when it is about one.
    struct meta_case {
        const char *what;
        std::string metadata;
        std::string title, author, language;
    };
    // A dc: element with any text wins over a bare one. Two spaces count as text: they keep the
    // bare title out and are then trimmed to "", whereas a truly empty dc:title lets it in.
    // Prefixes are compared with their case, so neither opf:title nor DC:title is a title. U+263A,
    // written as a hexadecimal reference, must come back as the UTF-8 bytes E2 98 BA.
    const meta_case cases[] = {
        {"creator without prefix",
         "<dc:title>T</dc:title><creator>Bare Author</creator><dc:language>de</dc:language>", "T",
         "Bare Author", "de"},
        {"empty dc:title gives way", "<dc:title></dc:title><title>X</title>", "X", "<null>",
         "<null>"},
        {"whitespace dc:title is a text", "<dc:title>  </dc:title><title>X</title>", "", "<null>",
         "<null>"},
        {"first of several", "<dc:creator>One</dc:creator><dc:creator>Two</dc:creator>", "<null>",
         "One", "<null>"},
        {"other prefixes are other names",
         "<opf:title>No</opf:title><DC:title>No</DC:title><language>fr</language>", "<null>",
         "<null>", "fr"},
        {"entities in texts", "<dc:title>Tom &amp; Jerry &#x263A;</dc:title>",
         "Tom & Jerry \xE2\x98\xBA", "<null>", "<null>"},
    };
    for (const auto &c : cases) {
        reading r = read_book(book(opf(c.metadata)));
        ASSERT_EQ(r.rc, 0) << c.what;
        EXPECT_EQ(r.title, c.title) << c.what;
        EXPECT_EQ(r.author, c.author) << c.what;
        EXPECT_EQ(r.language, c.language) << c.what;
    }
}

TEST(EpubMetadata, Series) {
    struct series_case {
        const char *what;
        std::string metadata;
        std::string series, index;
    };
    // Used before and after a calibre meta to show that order decides. It brings no
    // group-position, so the index stays unset in those rows.
    const std::string collection =
        "<meta property=\"belongs-to-collection\" id=\"c\">Collected</meta>";
    // Series and index are settled apart, each by the first meta in document order that gives one.
    // A calibre content that is empty, or decodes to nothing like "&#0;", does not count and
    // leaves room for the next. A self-closed collection does count: the series becomes "" and the
    // later calibre name is ignored. Character references are decoded in the index as well,
    // "&#50;" being the digit 2.
    const series_case cases[] = {
        {"calibre after collection: collection wins",
         collection + "<meta name=\"calibre:series\" content=\"Calibre\"/>", "Collected", "<null>"},
        {"collection after calibre: calibre wins",
         "<meta name=\"calibre:series\" content=\"Calibre\"/>" + collection, "Calibre", "<null>"},
        {"empty calibre content is ignored",
         "<meta name=\"calibre:series\" content=\"\"/>" + collection, "Collected", "<null>"},
        {"group-position of any collection",
         "<meta property=\"belongs-to-collection\" id=\"s\">Set</meta>"
         "<meta refines=\"#s\" property=\"collection-type\">set</meta>"
         "<meta refines=\"#s\" property=\"group-position\">7</meta>",
         "Set", "7"},
        {"first index wins",
         "<meta property=\"group-position\">3</meta>"
         "<meta name=\"calibre:series_index\" content=\"4\"/>",
         "<null>", "3"},
        {"calibre index", "<meta name=\"calibre:series_index\" content=\"1.5\"/>", "<null>", "1.5"},
        {"calibre series and index after twenty other metas",
         [] {
             // Twenty metas of no interest come first, so a reader that looked only at the first
             // few would miss both values.
             std::string metas;
             for (int i = 0; i < 20; ++i)
                 metas += "<meta name=\"m" + std::to_string(i) + "\" content=\"v\"/>";
             // The index stands before the series here, so neither may depend on the other having
             // been read.
             return metas + "<meta name=\"calibre:series_index\" content=\"5\"/>"
                            "<meta name=\"calibre:series\" content=\"Late\"/>";
         }(),
         "Late", "5"},

        {"escaped ampersand from calibre is decoded",
         "<meta name=\"calibre:series\" content=\"Salt &amp; Iron\"/>"
         "<meta name=\"calibre:series_index\" content=\"&#50;\"/>",
         "Salt & Iron", "2"},
        {"escaped ampersand from a collection is decoded",
         "<meta property=\"belongs-to-collection\">Salt &amp; Iron</meta>", "Salt & Iron",
         "<null>"},
        {"content that decodes to nothing is ignored",
         "<meta name=\"calibre:series\" content=\"&#0;\"/>" + collection, "Collected", "<null>"},
        {"self-closed collection meta gives an empty series",
         "<meta property=\"belongs-to-collection\"/>"
         "<meta name=\"calibre:series\" content=\"Later\"/>",
         "", "<null>"},
        {"single-quoted content", "<meta name='calibre:series' content='Quoted'/>", "Quoted",
         "<null>"},
    };
    for (const auto &c : cases) {
        reading r = read_book(book(opf(c.metadata)));
        ASSERT_EQ(r.rc, 0) << c.what;
        EXPECT_EQ(r.series, c.series) << c.what;
        EXPECT_EQ(r.series_index, c.index) << c.what;
    }
}

// Only the author stands before the NUL byte, so the other three fields are lost to any search
// that treats the package as a NUL-terminated string.
TEST(EpubMetadata, FieldsAfterANulByteAreRead) {
    // The byte is added as a single char. Written inside a string literal it would end the text
    // there, and nothing behind it would reach the package.
    std::string package = opf(std::string("<dc:creator>A</dc:creator>") + '\0' +
                              "<dc:title>T</dc:title><language>xx</language>"
                              "<meta name=\"calibre:series\" content=\"S\"/>");
    reading r = read_book(book(package));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.title, "T");
    EXPECT_EQ(r.author, "A");
    EXPECT_EQ(r.language, "xx");
    EXPECT_EQ(r.series, "S");
}

TEST(EpubMetadata, MetaWithoutCloseEndsTheWalk) {
    // Nothing after the last meta holds a '>', so its attributes are never read.
    std::string package = "<package><dc:title>T</dc:title>"
                          "<meta name=\"calibre:series\" content=\"Seen\"/>"
                          "<meta name=\"calibre:series_index\" content=\"9\"";
    // The package is written out by hand because opf() would add closing tags, and the first '>'
    // among them would finish the open meta.
    reading r = read_book(book(package));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.title, "T");
    // The meta before the unfinished one is complete, so what it gave must be kept when the walk
    // ends.
    EXPECT_EQ(r.series, "Seen");
    EXPECT_EQ(r.series_index, "<null>");
}

// ---- cover choice and paths -----------------------------------------------------

struct cover_case {
    // Shown on failure and also turned into the test's name, where every character other than a
    // letter or digit becomes an underscore; two descriptions must still differ after that.
    const char *what;
    std::string metadata;
    std::string manifest;
    // Goes into the container as written, while cover_book stores the package under the decoded
    // name. Its folder is the base for relative hrefs.
    std::string opf_path;
    std::vector<zip_member> members;
    std::string expected; // the cover's bytes; "" when none is read
};

// The three images must differ in their bytes, because a test tells which member was read by
// comparing contents alone.
const std::string k_jpeg = ebgen::tiny_jpeg(11);
const std::string k_png = ebgen::tiny_png(12);
const std::string k_other = ebgen::tiny_jpeg(13);

// The rule behind the choice: the first item in document order that is either named by a cover
// meta or marked cover-image wins, wherever that meta stands. Only if there is none does the first
// item with an image/ type and a non-empty href stand in. An item that is named needs no image
// type, as the text/plain one shows.
std::vector<cover_case> cover_cases() {
    // Often placed after an x.png item: if the meta were missed, the first image would be taken
    // and the bytes would be those of k_png.
    const std::string jpeg_item = item("img1", "c.jpg", "image/jpeg");
    // The later rows are about paths. From OEBPS/Text, "../Images/c.jpg" becomes
    // OEBPS/Images/c.jpg, and dot-dots beyond the root are dropped. The name is looked up as
    // written first, and only when it is missing are entities and then percent escapes decoded:
    // "100%25%zz.jpg" becomes "100%%zz.jpg", since %25 is a percent sign and %zz is no escape.
    return {
        {"meta name=cover names the item",
         "<meta name=\"cover\" content=\"img1\"/>",
         item("x", "x.png", "image/png") + jpeg_item,
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("x.png", k_png)},
         k_jpeg},
        {"an earlier cover-image item wins",
         "<meta name=\"cover\" content=\"img1\"/>",
         item("p", "p.png", "image/png", "svg cover-image mathml") + jpeg_item,
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("p.png", k_png)},
         k_png},
        {"meta content with an entity",
         "<meta name=\"cover\" content=\"img&#49;\"/>",
         item("x", "x.png", "image/png") + jpeg_item,
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("x.png", k_png)},
         k_jpeg},
        {"meta property=cover text",
         "<meta property=\"cover\">img1</meta>",
         item("x", "x.png", "image/png") + jpeg_item,
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("x.png", k_png)},
         k_jpeg},
        {"first image item when nothing names one",
         "",
         item("t", "t.xhtml", "application/xhtml+xml") + item("e", "", "image/gif") +
             item("x", "x.png", "image/png") + jpeg_item,
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("x.png", k_png)},
         k_png},
        {"a meta after the manifest names an earlier item",
         "",
         item("x", "x.png", "image/png") + jpeg_item + "<meta name=\"cover\" content=\"img1\"/>",
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("x.png", k_png)},
         k_jpeg},
        {"an item named by a later meta wins over a later cover-image item",
         "",
         jpeg_item + item("p", "p.png", "image/png", "cover-image") +
             "<meta property=\"cover\">img1</meta>",
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("p.png", k_png)},
         k_jpeg},
        {"a meta that starts inside another meta's tag is not read",
         "<meta name=\"x\" <meta name=\"cover\" content=\"img1\"/>",
         item("x", "x.png", "image/png") + jpeg_item,
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("x.png", k_png)},
         k_png},
        {"an item that starts inside a meta's tag is an item",
         "<meta name=\"cover\" content=\"img1\" " + jpeg_item,
         item("x", "x.png", "image/png"),
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("x.png", k_png)},
         k_jpeg},
        // The pass reads an item only where what would choose it stands in
        // its tag, and stops once nothing ahead can: these hold it to that.
        {"a cover-image item after the first image wins",
         "",
         jpeg_item + item("t", "t.xhtml", "application/xhtml+xml") +
             item("p", "p.png", "image/png", "cover-image"),
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("p.png", k_png)},
         k_png},
        {"an escaped cover-image property is not one",
         "",
         jpeg_item + item("p", "p.png", "image/png", "&#99;over-image"),
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("p.png", k_png)},
         k_jpeg},
        {"a cover-image item after a NUL byte",
         "",
         item("x", "x.png", "image/png") + std::string(1, '\0') +
             item("p", "c.jpg", "image/jpeg", "cover-image"),
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("x.png", k_png)},
         k_jpeg},
        {"a long cover id names an item after the first image",
         "<meta name=\"cover\" content=\"" + std::string(100, 'i') + "\"/>",
         item("x", "x.png", "image/png") + item(std::string(99, 'i'), "x.png", "image/png") +
             item(std::string(100, 'i'), "c.jpg", "text/plain"),
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("x.png", k_png)},
         k_jpeg},
        {"an item inside a skipped item's tag is not an item",
         "<meta name=\"cover\" content=\"img1\"/>",
         "<item id=\"t\" href=\"t.xhtml\" media-type=\"application/xhtml+xml\" title=\"" +
             jpeg_item + "\"/>" + item("x", "x.png", "image/png"),
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("x.png", k_png)},
         k_png},
        {"a cover meta after twenty other metas names the item",
         [] {
             // As in the series table, the meta that matters comes after twenty others. An x.png
             // item stands first in the manifest, so missing that meta would change the cover.
             std::string metas;
             for (int i = 0; i < 20; ++i)
                 metas += "<meta name=\"m" + std::to_string(i) + "\" content=\"v\"/>";
             return metas + "<meta name=\"cover\" content=\"img1\"/>";
         }(),
         item("x", "x.png", "image/png") + jpeg_item,
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("x.png", k_png)},
         k_jpeg},
        {"items that only mention an image neither stand in nor hide a later cover-image",
         "",
         item("n1", "image-notes.xhtml", "application/xhtml+xml") +
             item("n2", "notes.xhtml", "application/xhtml+xml", "image") +
             item("x", "x.png", "image/png") + item("t", "t.xhtml", "application/xhtml+xml") +
             item("p", "p.png", "image/png", "cover-image"),
         "content.opf",
         {make_member("x.png", k_jpeg), make_member("p.png", k_png)},
         k_png},
        {"the first image after many other items stands in",
         "",
         item("t1", "t1.xhtml", "application/xhtml+xml") +
             item("t2", "t2.xhtml", "application/xhtml+xml") + item("n", "n.ncx", "text/xml") +
             item("x", "x.png", "image/png") + jpeg_item,
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("x.png", k_png)},
         k_png},
        {"an image type past a '>' inside an item's tag is not the item's",
         "",
         "<item id=\"a\" title=\"a>b\" href=\"c.jpg\" media-type=\"image/jpeg\"/>" +
             item("x", "x.png", "image/png"),
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("x.png", k_png)},
         k_png},
        {"itemref is not an item",
         "<meta name=\"cover\" content=\"img1\"/>",
         "<itemref id=\"img1\" href=\"x.png\"/>" + jpeg_item,
         "content.opf",
         {make_member("c.jpg", k_jpeg), make_member("x.png", k_png)},
         k_jpeg},
        {"relative to the package folder",
         "",
         item("c", "images/c.jpg", "image/jpeg"),
         "OPS/package.opf",
         {make_member("OPS/images/c.jpg", k_jpeg)},
         k_jpeg},
        {"package at the root",
         "",
         item("c", "images/c.jpg", "image/jpeg"),
         "content.opf",
         {make_member("images/c.jpg", k_jpeg), make_member("OPS/images/c.jpg", k_other)},
         k_jpeg},
        {"dot-dot segments",
         "",
         item("c", "../Images/c.jpg", "image/jpeg"),
         "OEBPS/Text/content.opf",
         {make_member("OEBPS/Images/c.jpg", k_jpeg)},
         k_jpeg},
        {"leading slash is the root",
         "",
         item("c", "/cover.jpg", "image/jpeg"),
         "OEBPS/content.opf",
         {make_member("cover.jpg", k_jpeg), make_member("OEBPS/cover.jpg", k_other)},
         k_jpeg},
        {"empty and dot segments",
         "",
         item("c", "a//b/./c.png", "image/png"),
         "content.opf",
         {make_member("a/b/c.png", k_png)},
         k_png},
        {"more dot-dots than folders",
         "",
         item("c", "../../../c.jpg", "image/jpeg"),
         "OEBPS/content.opf",
         {make_member("c.jpg", k_jpeg)},
         k_jpeg},
        {"member name case is ignored",
         "",
         item("c", "Images/C.jpg", "image/jpeg"),
         "OEBPS/content.opf",
         {make_member("oebps/images/c.jpg", k_jpeg)},
         k_jpeg},
        {"percent escape decoded when the raw name is missing",
         "",
         item("c", "my%20cover.jpg", "image/jpeg"),
         "content.opf",
         {make_member("my cover.jpg", k_jpeg)},
         k_jpeg},
        {"raw name found first",
         "",
         item("c", "my%20cover.jpg", "image/jpeg"),
         "content.opf",
         {make_member("my cover.jpg", k_other), make_member("my%20cover.jpg", k_jpeg)},
         k_jpeg},
        {"entity decoded when the raw name is missing",
         "",
         item("c", "a&amp;b.jpg", "image/jpeg"),
         "content.opf",
         {make_member("a&b.jpg", k_jpeg)},
         k_jpeg},
        {"entity then percent",
         "",
         item("c", "%C3%A9t%C3%A9&amp;x.jpg", "image/jpeg"),
         "content.opf",
         {make_member("\xC3\xA9t\xC3\xA9&x.jpg", k_jpeg)},
         k_jpeg},
        {"invalid escapes stay",
         "",
         item("c", "100%25%zz.jpg", "image/jpeg"),
         "content.opf",
         {make_member("100%%zz.jpg", k_jpeg)},
         k_jpeg},
        {"percent-decoded rootfile sets the folder",
         "",
         item("c", "images/c.jpg", "image/jpeg"),
         "my%20book/content.opf",
         {make_member("my book/images/c.jpg", k_jpeg)},
         k_jpeg},
    };
}

// Prints the description alone; the members' image bytes would swamp a failure report.
void PrintTo(const cover_case &c, std::ostream *os) {
    *os << c.what;
}

class EpubCover : public ::testing::TestWithParam<cover_case> {};

// The archive of a case: a percent-escaped rootfile path is stored decoded.
std::string cover_book(const cover_case &c) {
    std::string stored = c.opf_path;
    // Replaces only the first %20, so a case may have one escaped space in its path and no other
    // kind of escape.
    if (auto at = stored.find("%20"); at != std::string::npos)
        stored.replace(at, 3, " ");
    // The container keeps the escaped path, so the package is found only if the reader falls back
    // to the decoded name. The cover must then be sought in that decoded folder, "my
    // book/images/c.jpg".
    std::vector<zip_member> members = {
        make_member("META-INF/container.xml", ebgen::container_xml(c.opf_path)),
        make_member(stored, opf(c.metadata, c.manifest))};
    for (const auto &m : c.members)
        members.push_back(m);
    return build_zip(members);
}

// Runs each row with the cover wanted. As has_cover must be 1 throughout, a book without a
// readable cover belongs in the EpubCoverMissing tests instead.
TEST_P(EpubCover, ChoosesAndReadsTheCover) {
    const cover_case &c = GetParam();
    reading r = read_book(cover_book(c), 1);
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.has_cover, 1);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two binary images.
    EXPECT_TRUE(r.cover == c.expected);
    EXPECT_EQ(r.error, "stale message");
    testutil::expect_paths_agree(eb_parse_epub, cover_book(c), ".epub");
}

INSTANTIATE_TEST_SUITE_P(Books, EpubCover, ::testing::ValuesIn(cover_cases()),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "dot-dot segments" becomes "dot_dot_segments".
                             std::string n;
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char may hold.
                             for (const char *p = info.param.what; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// A cover that is declared but cannot be read does not fail the book: the result is 0 and the
// title is there. The error slot, however, ends up empty instead of keeping its earlier text.
TEST(EpubCoverMissing, UnreadableCoverClearsTheSlot) {
    struct unreadable {
        const char *what;
        std::vector<zip_member> members;
    };
    zip_member empty = make_member("c.jpg", "");
    // An empty member counts as unreadable, just like one that is missing or damaged. The near
    // names show that neither another extension nor the same file name in another folder is
    // accepted in its place.
    const unreadable cases[] = {
        {"missing", {}},
        {"fails its CRC", {broken_crc(make_member("c.jpg", k_jpeg))}},
        {"empty", {empty}},
        {"only a near name", {make_member("c.jpeg", k_jpeg), make_member("images/c.jpg", k_jpeg)}},
    };
    for (const auto &c : cases) {
        std::string bytes =
            book(opf("<dc:title>T</dc:title>", item("c", "c.jpg", "image/jpeg")), c.members);
        reading with = read_book(bytes, 1);
        EXPECT_EQ(with.rc, 0) << c.what;
        EXPECT_EQ(with.has_cover, 0) << c.what;
        EXPECT_TRUE(with.cover_null) << c.what;
        EXPECT_EQ(with.mime, "") << c.what;
        EXPECT_EQ(with.error, "") << c.what << ": the slot is cleared";
        EXPECT_EQ(with.title, "T");
        // The same archive without loading: the manifest alone sets the flag, as the member is not
        // tried.
        reading without = read_book(bytes, 0);
        EXPECT_EQ(without.has_cover, 1) << c.what << ": the book declares a cover";
    }
}

TEST(EpubCoverMissing, NoCoverDeclared) {
    // None of the three items qualifies: the first is no image, the second has an empty href, and
    // the third writes its type as "Image/gif", which does not match because case counts. Its
    // member exists, so only the type can keep it out.
    std::string bytes = book(opf("<dc:title>T</dc:title>",
                                 item("t", "t.xhtml", "application/xhtml+xml") +
                                     item("e", "", "image/png") + item("g", "g.gif", "Image/gif")),
                             {make_member("g.gif", "GIF89a")});
    for (int want_cover : {0, 1}) {
        reading r = read_book(bytes, want_cover);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.has_cover, 0);
        EXPECT_TRUE(r.cover_null);
        // With no cover declared there is nothing to load, so the slot keeps its text, unlike
        // after a cover that failed to load.
        EXPECT_EQ(r.error, "stale message");
    }
}

TEST(EpubCoverMime, FromTheBytesNotTheManifest) {
    struct mime_case {
        std::string bytes;
        const char *mime;
    };
    // Lengths are given so that NUL bytes stay in. JPEG needs FF D8 and a third byte of any value,
    // so two bytes are not enough. PNG needs eight bytes, but the row of zeros after 89 'P' shows
    // that the rest of the signature is not compared. GIF is not recognised and gets the general
    // type.
    const mime_case cases[] = {
        {k_png, "image/png"},
        {k_jpeg, "image/jpeg"},
        {std::string("GIF89a\x01\x00\x01\x00", 10), "application/octet-stream"},
        {std::string("\xFF\xD8", 2), "application/octet-stream"},
        {std::string("\xFF\xD8\x00", 3), "image/jpeg"},
        {std::string("\x89PNG\r\n\x1A", 7), "application/octet-stream"},
        {std::string("\x89P\x00\x00\x00\x00\x00\x00", 8), "image/png"},
    };
    for (const auto &c : cases) {
        // Name and media type say JPEG for every row, so any other answer must come from the
        // bytes.
        std::string bytes = book(opf("", item("c", "c.jpg", "image/jpeg", "cover-image")),
                                 {make_member("c.jpg", c.bytes)});
        reading r = read_book(bytes, 1);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.mime, c.mime);
        // An unrecognised type does not drop the cover; its bytes are still handed over whole.
        EXPECT_TRUE(r.cover == c.bytes);
    }
}

TEST(EpubPaths, SegmentAndLengthLimits) {
    // 70 folders: only the first 64 segments of the joined path count.
    std::string deep;
    // Folders d0 to d69, with the image's own name as the 71st segment.
    for (int i = 0; i < 70; ++i)
        deep += "d" + std::to_string(i) + "/";
    std::string kept;
    // The cut path is d0 to d63 without a closing slash, so the last folder kept takes the place
    // of a file name.
    for (int i = 0; i < 64; ++i)
        kept += (i ? "/d" : "d") + std::to_string(i);
    // Both the cut path and the full one exist as members with different images, so the bytes show
    // which was looked up.
    std::string bytes = book(opf("", item("c", deep + "c.jpg", "image/jpeg")),
                             {make_member(kept, k_jpeg), make_member(deep + "c.jpg", k_other)});
    EXPECT_TRUE(read_book(bytes, 1).cover == k_jpeg);

    // A full-path longer than 511 bytes is cut to its first 511.
    std::string long_path = std::string(600, 'p') + ".opf";
    // The path has 604 bytes and the archive holds no package, so the reading must end in the
    // missing-entry message.
    reading r = read_book(archive_with_container(ebgen::container_xml(long_path)));
    // The prefix takes 19 bytes, so of the 511 that the slot keeps, 492 are left for the path.
    std::string message = "missing zip entry: " + std::string(511, 'p');
    EXPECT_EQ(r.error, message.substr(0, 511)) << "the slot keeps 511 bytes";
}

TEST(EpubCharset, SingleByteDeclarationIsConverted) {
    struct charset_case {
        const char *encoding;
        std::string title_bytes;
        std::string title_utf8;
    };
    // In windows-1252 the byte 80 is the euro sign, E2 82 AC in UTF-8. In ISO-8859-5 the byte BC
    // is U+041C, which becomes D0 9C. Text already in UTF-8 must not be converted twice, and under
    // an unknown charset the bytes pass through unchanged instead of failing the book.
    const charset_case cases[] = {
        {"windows-1252", "Caf\xE9 \x80", "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"ISO-8859-5", "\xBC\xD8\xE0", "\xD0\x9C\xD0\xB8\xD1\x80"},
        {"UTF-8", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"x-unknown-charset", "Caf\xE9", "Caf\xE9"},
    };
    for (const auto &c : cases) {
        ebgen::epub_params made = ebgen::sample_epub2_params();
        made.opf_encoding = c.encoding;
        made.title = c.title_bytes;
        // A lone E9 byte is not valid UTF-8, so in the UTF-8 row this also checks that one bad
        // field neither stops the reading nor harms the title.
        made.series = "S\xE9rie";
        reading r = read_book(ebgen::build_epub(made), 1);
        ASSERT_EQ(r.rc, 0) << c.encoding;
        EXPECT_EQ(r.title, c.title_utf8) << c.encoding;
        // The cover is found through the converted package, so conversion must leave its ids and
        // hrefs intact.
        EXPECT_EQ(r.cover, made.cover) << c.encoding;
    }
}

// ---- through the entry points ---------------------------------------------------

std::string book_json(const std::string &title, const std::string &author,
                      const std::string &language, const std::string &series,
                      const std::string &index, bool cover) {
    // Compared byte for byte with the library's output, so the order of the keys and the lack of
    // spaces matter. Values are pasted in unescaped: pass only texts without quotes, backslashes
    // or control characters. The drm flag is fixed at false, so the DRM test spells out its own
    // text.
    return "{\"drm\":false,\"format\":\"epub\",\"title\":\"" + title + "\",\"author\":\"" + author +
           "\",\"language\":\"" + language + "\",\"series\":\"" + series +
           "\",\"series_index\":\"" + index + "\",\"has_cover\":" + (cover ? "true" : "false") +
           "}";
}

TEST(EpubEntryPoints, InfoByExtensionAndBySniffing) {
    temp_dir d;
    std::string expected = book_json("The Clockmaker's Apprentice", "Marguerite Vell", "en",
                                     "Brass & Lantern", "2", true);
    // A known extension, the same in capitals, none at all and an unrelated one: the last two can
    // be recognised only by their contents.
    for (const char *name : {"book.epub", "BOOK.EPUB", "book", "book.bin"}) {
        std::string path = d.write(name, ebgen::sample_epub2());
        eb_set_error("stale message");
        auto json = testutil::info(path);
        ASSERT_TRUE(json) << name << ": " << last_error();
        EXPECT_EQ(*json, expected) << name;
        // Unlike the parser called directly, which leaves the slot alone on success, the entry
        // point leaves it empty.
        EXPECT_EQ(last_error(), "") << name;
    }
}

// The archive holds a FictionBook and no container. The message expected is the EPUB reader's,
// which shows where a file with this double extension is sent.
TEST(EpubEntryPoints, ZipNamedFb2ZipGoesToTheEpubReader) {
    temp_dir d;
    std::string fb2 = "<?xml version=\"1.0\"?><FictionBook><description/></FictionBook>";
    std::string path = d.write("x.fb2.zip", build_zip({make_member("x.fb2", fb2)}));
    EXPECT_FALSE(testutil::info(path));
    EXPECT_EQ(last_error(), "missing META-INF/container.xml");
}

// The extension decides here even though the contents look like another format, so the error
// speaks of a bad archive. An empty file of that name gets the same answer.
TEST(EpubEntryPoints, NotAnArchiveNamedEpub) {
    temp_dir d;
    std::string path = d.write("x.epub", "<?xml version=\"1.0\"?><FictionBook/>");
    EXPECT_FALSE(testutil::info(path));
    EXPECT_EQ(last_error(), "bad zip / not a valid EPUB archive");
    std::string empty = d.write("empty.epub", "");
    EXPECT_FALSE(testutil::info(empty));
    EXPECT_EQ(last_error(), "bad zip / not a valid EPUB archive");
}

// DRM is the failure that still yields JSON: the drm flag is true, the fields are empty, and the
// message stays in the error slot beside the result. Extracting the cover of the same book fails
// with that message.
TEST(EpubEntryPoints, DrmBookIsRenderedWithItsMessage) {
    temp_dir d;
    ebgen::epub_params made = ebgen::sample_epub3_params();
    made.encryption = ebgen::epub_encryption::drm;
    std::string path = d.write("locked.epub", ebgen::build_epub(made));
    auto json = testutil::info(path);
    ASSERT_TRUE(json);
    // Fields that the reader left null appear as empty strings, not as null and not left out.
    EXPECT_EQ(*json, "{\"drm\":true,\"format\":\"epub\",\"title\":\"\",\"author\":\"\","
                     "\"language\":\"\",\"series\":\"\",\"series_index\":\"\","
                     "\"has_cover\":false}");
    EXPECT_EQ(std::string(ebook_last_error()), k_drm_message);
    std::string out = d.path() + "/cover.png";
    EXPECT_EQ(ebook_extract_cover(path.c_str(), out.c_str()), -1);
    EXPECT_EQ(last_error(), k_drm_message);
    // A refused extraction must not leave an output file behind, not even an empty one.
    EXPECT_FALSE(testutil::read_file(out));
}

TEST(EpubEntryPoints, ExtractCover) {
    temp_dir d;
    ebgen::epub_params made = ebgen::sample_epub3_params();
    made.target_size = 1 << 20;
    std::string path = d.write("book.epub", ebgen::build_epub(made));
    std::string out = d.path() + "/cover.png";
    ASSERT_EQ(ebook_extract_cover(path.c_str(), out.c_str()), 0) << last_error();
    // The file must hold the cover's exact bytes, so the image is written out as stored and not
    // encoded again.
    EXPECT_EQ(testutil::read_file(out), made.cover);

    // The same parameters are used again without a cover, so the second book differs only in that
    // and in its size.
    made.cover.clear();
    made.target_size = 0; // plates would be taken for the cover
    std::string bare = d.write("bare", ebgen::build_epub(made));
    std::string none = d.path() + "/none.jpg";
    EXPECT_EQ(ebook_extract_cover(bare.c_str(), none.c_str()), -1);
    EXPECT_EQ(last_error(), "no cover image found");
    EXPECT_FALSE(testutil::read_file(none));
    // A missing cover is an error only for extraction; the same file still gives its full
    // description, with has_cover false.
    auto json = testutil::info(bare);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, book_json(made.title, made.author, "fr", "Saisons", "1.5", false));
}

} // namespace
