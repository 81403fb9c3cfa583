# SPDX-License-Identifier: MIT
"""The binding as a package: pip installs it offline, with its metadata."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD, REPO

DECLARED = re.search(r"^project\(quelvant_ebook VERSION (\S+?)[ )]",
                     (REPO / "CMakeLists.txt").read_text(), re.M).group(1)


def _run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A virtual environment with the package installed as the README says,
    from a copy of the sources (pip builds in the tree it is given)."""
    work = tmp_path_factory.mktemp("pip")
    src = work / "src"
    src.mkdir()
    shutil.copy(REPO / "CMakeLists.txt", src)
    shutil.copy(REPO / "LICENSE", src)
    shutil.copytree(REPO / "python", src / "python", symlinks=True,
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "tests"))
    env = work / "venv"
    r = _run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", "--without-pip",
              str(env)])
    assert r.returncode == 0, r.stderr
    python = env / "bin" / "python"
    # The system's pip, installing into the environment it runs in.
    r = _run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index",
              "--no-deps", "--disable-pip-version-check", str(src / "python")],
             env=dict(os.environ, PIP_NO_CACHE_DIR="1"))
    assert r.returncode == 0, r.stdout + r.stderr
    return python


def _clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("QUELVANT_EBOOK_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update(extra)
    return env


METADATA = """
import importlib.metadata as m
md = m.metadata("quelvant-ebook")
print(md["Version"]); print(md["License"]); print(md["Requires-Python"]); print(md["Author"])
print(len(md["Description"] or md.get_payload() or "") > 200)
print("License :: OSI Approved :: MIT License" in md.get_all("Classifier"))
print(any(f.name == "LICENSE" for f in m.files("quelvant-ebook")))
"""


def test_installed_metadata(venv, tmp_path):
    r = _run([str(venv), "-c", METADATA], env=_clean_env(), cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split("\n")[:7] == [DECLARED, "MIT", ">=3.9", "The Quelvant ebook developers",
                                        "True", "True", "True"]


IMPORT = """
import quelvant_ebook as qe
print(qe.__file__)
print(qe.__version__)
print(qe.library_version())
print(qe.scan_dir("."))
"""


def test_installed_package_loads_the_library_from_the_loaders_path(venv, tmp_path):
    r = _run([str(venv), "-c", IMPORT], env=_clean_env(LD_LIBRARY_PATH=str(BUILD)), cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    where, version, library, scan = r.stdout.splitlines()
    assert where.startswith(str(venv.parent.parent))
    assert version == DECLARED and library == DECLARED and scan == "[]"
