#!/bin/sh
# SPDX-License-Identifier: MIT
# The metadata of every book in the directories (or files) named, as one JSON
# array, in one exiftool process: what a user would run instead of the
# library. exiftool walks only the extensions it knows, and .fb2 is not one
# of them (it reads such a file as XML when named), hence -ext+ fb2.
# Warnings stay out of the output so that only the reading counts.
exec exiftool -json -q -q -ext+ fb2 "$@"
