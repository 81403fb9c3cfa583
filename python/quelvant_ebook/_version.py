# SPDX-License-Identifier: MIT
"""The package's version: the project's, declared once in CMakeLists.txt.

A built package has this file replaced by one that holds the version
itself; run from a checkout, the package reads the declaration. A bare copy
of the package, away from both, says "0+unknown".
"""

import pathlib
import re

_DECLARATION = re.compile(r"^project\(quelvant_ebook VERSION ([0-9]+\.[0-9]+\.[0-9]+)", re.M)


def declared_version(cmake_lists):
    """The version in the project() line of the CMakeLists.txt at cmake_lists."""
    match = _DECLARATION.search(pathlib.Path(cmake_lists).read_text(encoding="utf-8"))
    if not match:
        raise ValueError(f"{cmake_lists}: no project(quelvant_ebook VERSION ...) line")
    return match.group(1)


def _checkout_version():
    try:
        return declared_version(pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt")
    except (OSError, ValueError):
        return "0+unknown"


__version__ = _checkout_version()
