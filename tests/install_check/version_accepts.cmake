# SPDX-License-Identifier: MIT
# Prints "yes" when the installed package version file accepts a request for
# PACKAGE_FIND_VERSION (on standard error), as find_package(QuelvantEbook
# VERSION) would ask it:
#   cmake -DPACKAGE_FIND_VERSION=0.1 -DVERSION_FILE=... -P version_accepts.cmake
string(REPLACE "." ";" _parts "${PACKAGE_FIND_VERSION}.0.0")
list(GET _parts 0 PACKAGE_FIND_VERSION_MAJOR)
list(GET _parts 1 PACKAGE_FIND_VERSION_MINOR)
list(GET _parts 2 PACKAGE_FIND_VERSION_PATCH)
set(CMAKE_SIZEOF_VOID_P 8)
include("${VERSION_FILE}")
if(PACKAGE_VERSION_COMPATIBLE)
  message(NOTICE "yes")
else()
  message(NOTICE "no")
endif()
