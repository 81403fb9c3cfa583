#include "samples.h"

namespace ebgen {

std::vector<sample_book> sample_books() {
    std::vector<sample_book> books;
    return books;
}

} // namespace ebgen
