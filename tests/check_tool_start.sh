#!/bin/sh
# SPDX-License-Identifier: MIT
# What every start of the tool pays for, held where it was cut to:
# check_tool_start.sh LIBRARY TOOL BUILTIN
# - no thread-local block over 4 KiB in the library or the tool: every thread
#   of every process has it allocated and zeroed when it starts;
# - neither carries libgcc's CPU probe (__cpu_indicator_init, linked by
#   __builtin_cpu_supports), a start-up constructor that runs CPUID, which
#   traps in a virtual machine, a dozen times;
# - with BUILTIN 1 (the tool carries the library's code), the tool links
#   neither the shared library nor the shared C++ runtime, nor qpdf (which
#   would bring that runtime back): its PDF module is loaded when needed;
#   and it links libm.so.6 only when it calls into it (it takes no symbol
#   from it otherwise: the C++ runtime's two are built in).
set -eu
status=0
for object in "$1" "$2"; do
  tls=$(readelf -lW "$object" | awk '$1 == "TLS" { print $6 }')
  if [ -n "$tls" ] && [ $((tls)) -gt 4096 ]; then
    echo "$object has $((tls)) bytes of thread-local storage"
    status=1
  fi
  if nm "$object" 2>/dev/null | grep -q ' __cpu_indicator_init$'; then
    echo "$object carries libgcc's start-up CPU probe (__builtin_cpu_supports)"
    status=1
  fi
done
if [ "$3" = 1 ]; then
  needed=$(readelf -d "$2" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for soname in libquelvant_ebook.so.0 libstdc++.so.6 libgcc_s.so.1 libqpdf.so.29; do
    if printf '%s\n' "$needed" | grep -qx "$soname"; then
      echo "the tool that carries the library's code links $soname"
      status=1
    fi
  done
  if printf '%s\n' "$needed" | grep -qx libm.so.6 &&
    ! readelf -VW "$2" | grep -q 'File: libm\.so\.6'; then
    echo "the tool links libm.so.6 and takes nothing from it"
    status=1
  fi
fi
[ "$status" -eq 0 ] && echo "tool start: ok"
exit "$status"
