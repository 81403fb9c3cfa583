# SPDX-License-Identifier: MIT
"""Locates the build tree and makes the package import from this checkout.

The build directory is build/ at the top of the repository, or the one
named by QUELVANT_EBOOK_BUILD_DIR. It must be a plain build: a library
built with AddressSanitizer does not load into an ordinary Python. The
command-line tool under test may be taken from another build through
QUELVANT_EBOOK_TOOL.
"""

import os
import pathlib
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QUELVANT_EBOOK_BUILD_DIR", REPO / "build")).resolve()
# The tool may come from another build (an ASan one, say) than the library
# the binding loads.
TOOL = pathlib.Path(os.environ.get("QUELVANT_EBOOK_TOOL", BUILD / "quelvant-ebook")).resolve()
MAKE_SAMPLES = BUILD / "make_samples"

os.environ.setdefault("QUELVANT_EBOOK_LIBRARY", str(BUILD / "libquelvant_ebook.so.0"))
sys.path.insert(0, str(REPO / "python"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))


def pytest_report_header(config):
    return f"quelvant-ebook build: {BUILD}, tool: {TOOL}"


@pytest.fixture(scope="session")
def tool():
    if not TOOL.exists():
        pytest.fail(f"{TOOL} is missing: build the tree first")
    return TOOL


class Result:
    def __init__(self, proc):
        self.code = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr

    @property
    def text(self):
        return self.out.decode("utf-8", "surrogateescape")

    @property
    def errtext(self):
        return self.err.decode("utf-8", "surrogateescape")

    def __repr__(self):
        return f"<exit {self.code} out={self.out[:300]!r} err={self.err[:300]!r}>"


@pytest.fixture
def run(tool):
    """Runs the tool with arguments (str or bytes); returns a Result."""

    def runner(*args, cwd=None, env=None, input=None):
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        proc = subprocess.run(
            [os.fsencode(tool)] + [os.fsencode(a) for a in args],
            cwd=cwd,
            env=full_env,
            input=input,
            capture_output=True,
            timeout=120,
        )
        return Result(proc)

    return runner


@pytest.fixture(scope="session")
def sample_dir(tmp_path_factory):
    """The generator's sample books in a fresh directory (skips without any)."""
    out = tmp_path_factory.mktemp("samples")
    if not MAKE_SAMPLES.exists():
        pytest.skip("make_samples is not built")
    subprocess.run([str(MAKE_SAMPLES), str(out)], check=True, timeout=120)
    if not any(out.iterdir()):
        pytest.skip("the sample generator writes no books yet")
    return out
