// Placeholder until the markup scanner lands.
#include "eb_internal.h"

extern "C" {
const char *eb_find_tag(const char *, const char *, const char *) { return nullptr; }
const char *eb_find_close(const char *, const char *, const char *) { return nullptr; }
int eb_attr_val(const char *, const char *, const char *, char *, size_t) { return -1; }
char *eb_tag_text(const char *, size_t, const char *) { return nullptr; }
void eb_xml_decode_entities(const char *, size_t, eb_buf *) {}
}
