# SPDX-License-Identifier: MIT
"""Finding and loading the shared library, and its C prototypes."""

import ctypes
import ctypes.util
import os
import threading

LIBRARY_ENV = "QUELVANT_EBOOK_LIBRARY"
SONAME = "libquelvant_ebook.so.0"

_lock = threading.Lock()
_lib = None


def _candidates():
    """Where the library is looked for, in order.

    The environment variable, when set, is the only place tried: a wrong
    value should fail loudly, not fall back to some other copy.
    """
    env = os.environ.get(LIBRARY_ENV)
    if env:
        return [env]
    here = os.path.dirname(os.path.abspath(__file__))
    found = [os.path.join(here, name) for name in (SONAME, "libquelvant_ebook.so")]
    found = [p for p in found if os.path.exists(p)]
    system = ctypes.util.find_library("quelvant_ebook")
    if system:
        found.append(system)
    found.append(SONAME)
    return found


def _declare(lib):
    # Returned strings are c_void_p: a c_char_p result would be copied into
    # a bytes object and the pointer, which must be freed, lost.
    lib.ebook_info.argtypes = [ctypes.c_char_p]
    lib.ebook_info.restype = ctypes.c_void_p
    lib.ebook_extract_cover.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.ebook_extract_cover.restype = ctypes.c_int
    lib.ebook_scan_dir.argtypes = [ctypes.c_char_p]
    lib.ebook_scan_dir.restype = ctypes.c_void_p
    lib.ebook_rename_plan.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.ebook_rename_plan.restype = ctypes.c_void_p
    # The slot belongs to the library and is never freed: bytes are right.
    lib.ebook_last_error.argtypes = []
    lib.ebook_last_error.restype = ctypes.c_char_p
    lib.ebook_free_string.argtypes = [ctypes.c_void_p]
    lib.ebook_free_string.restype = None
    lib.eb_scan_entry.argtypes = [ctypes.c_char_p]
    lib.eb_scan_entry.restype = ctypes.c_void_p
    return lib


def library():
    """The loaded library (loaded on first use, once)."""
    global _lib
    if _lib is not None:
        return _lib
    with _lock:
        if _lib is None:
            errors = []
            for candidate in _candidates():
                try:
                    _lib = _declare(ctypes.CDLL(candidate))
                    break
                except OSError as e:
                    errors.append(f"{candidate}: {e}")
            else:
                raise OSError(
                    "cannot load the quelvant_ebook library (set "
                    f"{LIBRARY_ENV} to its path): " + "; ".join(errors)
                )
    return _lib
