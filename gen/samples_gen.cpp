// SPDX-License-Identifier: MIT
#include "samples.h"

#include "epub_gen.h"
#include "fb2_gen.h"
#include "mobi_gen.h"

namespace ebgen {

// Pairs freshly generated books with file names; the MOBI and AZW3 entries share one generator and
// differ in its flag.
std::vector<sample_book> sample_books() {
    return {
        {"mobi-sample.mobi", sample_mobi(false)}, {"azw3-sample.azw3", sample_mobi(true)},
        {"fb2-sample.fb2", sample_fb2()},         {"epub2-sample.epub", sample_epub2()},
        {"epub3-sample.epub", sample_epub3()},
    };
}

} // namespace ebgen
