#!/bin/sh
# SPDX-License-Identifier: MIT
# The libraries that only some calls need are loaded when first needed, not
# linked: neither the shared library nor the tool lists them, so that every
# process start is spared them. check_loaded_on_use.sh LIBRARY TOOL
set -eu
status=0
check() {
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  shift
  for soname in "$@"; do
    if printf '%s\n' "$needed" | grep -qx "$soname"; then
      echo "$soname is linked, not loaded on first use"
      status=1
    fi
  done
}
check "$1" libarchive.so.13 libvips.so.42 libcrypto.so.3 libsqlite3.so.0 libqpdf.so.29
check "$2" libarchive.so.13 libvips.so.42 libcrypto.so.3 libsqlite3.so.0 libutf8proc.so.2 \
  libqpdf.so.29
[ "$status" -eq 0 ] && echo "loaded on first use: ok"
exit "$status"
