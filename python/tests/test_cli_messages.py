# SPDX-License-Identifier: MIT
"""Messages name their file once, in front, the same way in every command."""

import pytest

import books


@pytest.mark.parametrize("command", [["info"], ["info", "--json"], ["cover"]])
def test_unsupported_file_is_named_once(run, tmp_path, command):
    books.write(tmp_path / "text.txt", b"hello")
    r = run(*command, "text.txt", cwd=tmp_path)
    assert r.code == 1 and r.out == b""
    assert r.errtext == "quelvant-ebook: text.txt: unsupported ebook format\n"


@pytest.mark.parametrize("command", [["info"], ["cover"], ["rename"],
                                     ["organize", "--into", "lib"]])
def test_missing_file_is_named_once(run, tmp_path, command):
    r = run(*command, "gone.epub", cwd=tmp_path)
    assert r.code == 1 and r.out == b""
    assert r.errtext == "quelvant-ebook: gone.epub: cannot open file (No such file or directory)\n"


def test_table_error_cell_does_not_repeat_the_path(run, tmp_path):
    (tmp_path / "dir.epub").mkdir()  # unreadable for root too
    r = run("scan", ".", cwd=tmp_path)
    assert r.code == 1
    row = r.text.splitlines()[1]
    assert row.split() == ["error", "cannot", "open", "file", "(Is", "a", "directory)",
                           "./dir.epub"]
    assert r.errtext == "quelvant-ebook: 1 of 1 book could not be read\n"
