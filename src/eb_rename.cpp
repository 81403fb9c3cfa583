// Placeholder until the rename plan lands.
#include "eb_internal.h"

extern "C" {
char *eb_rename_plan_impl(const char *, const char *) {
    eb_set_error("invalid files_json");
    return nullptr;
}
char *ebook_rename_plan(const char *files_json, const char *pattern) {
    eb_clear_error();
    if (!files_json) {
        eb_set_error("NULL files_json");
        return nullptr;
    }
    return eb_rename_plan_impl(files_json, pattern);
}
}
