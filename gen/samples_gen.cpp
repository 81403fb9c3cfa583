#include "samples.h"

#include "fb2_gen.h"
#include "mobi_gen.h"

namespace ebgen {

std::vector<sample_book> sample_books() {
    return {
        {"The Quiet Shore.mobi", sample_mobi(false)},
        {"Harbour Lights.azw3", sample_mobi(true)},
        {"The Long Winter.fb2", sample_fb2()},
    };
}

} // namespace ebgen
