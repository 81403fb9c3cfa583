#!/bin/sh
# SPDX-License-Identifier: MIT
# The shared object exports the library's C interface and nothing else, every
# symbol under the version node QUELVANT_EBOOK_0.
set -eu
lib=$1
node=QUELVANT_EBOOK_0
listing=$(nm -D --defined-only "$lib" | awk '{print $3}')
# The node itself is an absolute symbol of its own name.
versioned=$(printf '%s\n' "$listing" | grep -v -x -e "$node" -e "$node@@$node" || true)
symbols=$(printf '%s\n' "$versioned" | sed 's/@.*//')
others=$(printf '%s\n' "$symbols" | grep -v -E '^(ebook_|eb_)' || true)
if [ -n "$others" ]; then
  echo "unexpected exported symbols:"
  printf '%s\n' "$others"
  exit 1
fi
unversioned=$(printf '%s\n' "$versioned" | grep -v "@@$node\$" || true)
if [ -n "$unversioned" ]; then
  echo "symbols outside the version node $node:"
  printf '%s\n' "$unversioned"
  exit 1
fi
for f in ebook_info ebook_extract_cover ebook_scan_dir ebook_rename_plan ebook_last_error \
         ebook_free_string ebook_version eb_parse_mobi eb_parse_epub eb_parse_fb2 eb_zip_ok \
         eb_zip_extract eb_buf_append eb_meta_to_json eb_rename_plan_impl eb_scan_entry; do
  printf '%s\n' "$symbols" | grep -qx "$f" || { echo "missing export: $f"; exit 1; }
done
echo "exports ok: $(printf '%s\n' "$symbols" | wc -l) symbols"
