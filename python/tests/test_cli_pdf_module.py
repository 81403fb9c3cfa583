# SPDX-License-Identifier: MIT
"""The tool reads the PDFs that only qpdf reads through the PDF module. The
tool linked to the shared library finds it beside the library; the tool that
carries the library's code finds it beside itself in its build tree, else in
the library directory it is installed with (bindir/../lib as configured)."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import REPO

sys.path.insert(0, str(REPO / "tests" / "install_check"))
import make_pdfs  # noqa: E402

MODULE = pathlib.Path("quelvant_ebook") / "libquelvant_ebook_pdf.so"


@pytest.fixture
def pdfs(tmp_path):
    make_pdfs.write_pdfs(tmp_path / "pdf")
    return tmp_path / "pdf"


def carries_library(tool):
    dynamic = subprocess.run(["readelf", "-d", str(tool)], capture_output=True, text=True,
                             check=True).stdout
    return "[libquelvant_ebook.so.0]" not in dynamic


def configured(build, name):
    """A directory variable of the tool's build tree (CMakeCache.txt)."""
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        key, _, value = line.partition("=")
        if key.split(":")[0] == name:
            return value
    pytest.skip(f"{name} is not in {build}/CMakeCache.txt")


@pytest.fixture
def installed(tool, tmp_path):
    """The tool copied to ROOT/<bindir>, as installed; returns (tool, module
    path it should load)."""
    if not carries_library(tool):
        pytest.skip("the tool linked to the shared library loads the module beside the library")
    bindir = configured(tool.parent, "CMAKE_INSTALL_BINDIR")
    libdir = configured(tool.parent, "CMAKE_INSTALL_LIBDIR")
    if os.path.isabs(bindir) or os.path.isabs(libdir):
        pytest.skip("absolute install directories")
    root = tmp_path / "root"
    (root / bindir).mkdir(parents=True)
    copy = root / bindir / tool.name
    shutil.copy2(tool, copy)
    return copy, root / libdir / MODULE


def info(tool, book):
    proc = subprocess.run([str(tool), "info", "--json", str(book)], capture_output=True,
                          text=True, timeout=120)
    return proc.returncode, proc.stdout, proc.stderr


def test_info_reads_a_pdf_through_the_module(tool, pdfs):
    code, out, err = info(tool, pdfs / "damaged.pdf")
    assert (code, err) == (0, "")
    assert '"title":"Through qpdf"' in out


def test_installed_tool_loads_the_module_from_its_library_directory(installed, tool, pdfs):
    copy, module = installed
    module.parent.mkdir(parents=True)
    module.symlink_to(tool.parent / MODULE)
    code, out, err = info(copy, pdfs / "damaged.pdf")
    assert (code, err) == (0, "")
    assert '"title":"Through qpdf"' in out


def test_installed_tool_without_the_module_says_where_it_looked(installed, pdfs):
    copy, module = installed
    code, out, _ = info(copy, pdfs / "sound.pdf")
    assert code == 0 and '"title":"Own Reader"' in out
    code, out, err = info(copy, pdfs / "damaged.pdf")
    assert (code, out) == (1, "")
    assert err == (f"quelvant-ebook: {pdfs / 'damaged.pdf'}: cannot read this PDF: the PDF module "
                   f"cannot be loaded: {module}: cannot open shared object file: "
                   "No such file or directory\n")
