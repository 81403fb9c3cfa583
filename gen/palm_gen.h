// SPDX-License-Identifier: MIT
// PalmDB databases other than Mobipocket books: a plain PalmDOC text
// (TEXtREAd) or a database of any other type, for the .pdb/.prc reader.
#ifndef QUELVANT_GEN_PALM_GEN_H
#define QUELVANT_GEN_PALM_GEN_H

#include <cstddef>
#include <string>
#include <string_view>

namespace ebgen {

// A PalmDB named db_name (cut to 31 bytes) whose type and creator are the 8
// bytes of type_creator, holding a PalmDOC header record and uncompressed
// text records of text_size bytes in all.
std::string build_palm(std::string_view db_name, std::string_view type_creator = "TEXtREAd",
                       size_t text_size = 4096);

// A Mobipocket book relabelled with another PalmDB type and creator.
std::string relabel_palm(std::string book, std::string_view type_creator);

} // namespace ebgen

#endif
