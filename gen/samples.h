// SPDX-License-Identifier: MIT
// The sample books bundled with the README's demonstration.
#ifndef QUELVANT_GEN_SAMPLES_H
#define QUELVANT_GEN_SAMPLES_H

#include <string>
#include <vector>

namespace ebgen {

struct sample_book {
    std::string name;
    std::string bytes;
};

std::vector<sample_book> sample_books();

} // namespace ebgen

#endif
