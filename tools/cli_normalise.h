// SPDX-License-Identifier: MIT
// The keys by which the catalogue compares books: titles and names folded so
// that spelling variants of one work meet, and ISBNs in one form.
#ifndef QUELVANT_CLI_NORMALISE_H
#define QUELVANT_CLI_NORMALISE_H

#include <string>
#include <string_view>
#include <vector>

namespace qcli {

// The words of a text, case-folded (Unicode full case folding, so "Straße"
// meets "STRASSE"), with accents and other combining marks stripped and
// compatibility forms (ligatures, full-width letters) unfolded. Letters and
// digits make words; white space separates them; punctuation and symbols are
// dropped ("J.R.R." is one word, "jrr"). A text that is not UTF-8 is folded
// byte-wise (ASCII letters lower-cased).
std::vector<std::string> folded_words(std::string_view text);

// Folded words run together: the loose form used to match a search text.
std::string folded(std::string_view text);

// A title's key: its folded words without the articles "a", "an" and "the",
// nor a leading article of another language (le, la, les, l, un, une, der,
// die, das, ein, eine, el, los, las, il, lo, gli, de, het, een), run
// together. "" when nothing is left.
std::string title_key(std::string_view title);

// A person's key: "Last, First" read as "First Last" (one comma only), then
// folded and run together.
std::string name_key(std::string_view name);

// The key of a list of authors: their name keys sorted, without repeats,
// joined by ';'. The order in which a book lists its authors does not matter.
std::string authors_key(const std::vector<std::string> &names);

// The ISBN-13 of an ISBN-10 or ISBN-13 written with or without hyphens,
// spaces or a "urn:isbn:"/"isbn:" prefix; "" when the text is not one or its
// check digit is wrong.
std::string isbn13(std::string_view text);

} // namespace qcli

#endif
