# SPDX-License-Identifier: MIT
"""Name and folder templates are checked before any book is read."""

import pytest

import books

KNOWN = "{title}, {author}, {series}, {series_index}, {idx}"


def usage(message):
    return (f"quelvant-ebook: {message}\n"
            "Try 'quelvant-ebook --help' for more information.\n")


@pytest.mark.parametrize(
    "template, message",
    [
        ("{Title}", f"unknown placeholder '{{Title}}' in the template (known placeholders: "
                    f"{KNOWN}); did you mean '{{title}}'?"),
        ("{author} - {titel}", f"unknown placeholder '{{titel}}' in the template (known "
                               f"placeholders: {KNOWN}); did you mean '{{title}}'?"),
        ("{year} - {title}", f"unknown placeholder '{{year}}' in the template (known "
                             f"placeholders: {KNOWN})"),
        ("{} {title}", f"empty placeholder '{{}}' in the template (known placeholders: {KNOWN})"),
        ("{title", f"unmatched '{{' in the template '{{title' (known placeholders: {KNOWN})"),
        ("{series {title}", f"unmatched '{{' in the template '{{series {{title}}' (known "
                            f"placeholders: {KNOWN})"),
        ("title}", f"unmatched '}}' in the template 'title}}' (known placeholders: {KNOWN})"),
    ],
)
def test_bad_name_template_is_a_usage_error(run, tmp_path, template, message):
    a = books.write(tmp_path / "a.fb2", books.fb2(title="Kept", first="Ann", last="Lee"))
    for extra in ([], ["--apply"]):
        r = run("rename", *extra, "-t", template, tmp_path)
        assert (r.code, r.out) == (2, b""), r
        assert r.errtext == usage(message)
    assert sorted(p.name for p in tmp_path.iterdir()) == [a.name]


def test_template_is_checked_before_anything_is_read(run, tmp_path):
    # The directory does not exist: the template's fault is the one reported.
    r = run("rename", "-t", "{Author}", tmp_path / "missing")
    assert r.code == 2
    assert "did you mean '{author}'?" in r.errtext
    assert "missing" not in r.errtext


@pytest.mark.parametrize(
    "template, message",
    [
        ("{author}//{title}", "folder level '' in the template '{author}//{title}': each level "
                              "between '/' needs a name"),
        ("/{title}", "folder level '' in the template '/{title}': each level between '/' needs "
                     "a name"),
        ("{author}/", "folder level '' in the template '{author}/': each level between '/' "
                      "needs a name"),
        ("../{title}", "folder level '..' in the template '../{title}': each level between '/' "
                       "needs a name"),
        ("{Author}/{title}", f"unknown placeholder '{{Author}}' in the template (known "
                             f"placeholders: {KNOWN}); did you mean '{{author}}'?"),
    ],
)
def test_bad_folder_template_is_a_usage_error(run, tmp_path, template, message):
    src = tmp_path / "src"
    src.mkdir()
    books.write(src / "a.fb2", books.fb2(title="Kept", first="Ann", last="Lee"))
    r = run("organize", "--into", tmp_path / "lib", "--apply", "-t", template, src)
    assert (r.code, r.out) == (2, b""), r
    assert r.errtext == usage(message)
    assert not (tmp_path / "lib").exists()
    assert [p.name for p in src.iterdir()] == ["a.fb2"]


def test_good_templates_pass(run, tmp_path):
    books.write(tmp_path / "a.fb2", books.fb2(title="T", first="Ann", last="Lee",
                                              series="S", index="4"))
    r = run("rename", "-t", "{series_index} {idx} {series} {author} {title}", tmp_path)
    assert r.code == 0, r
    assert r.text == f"{tmp_path}/a.fb2 -> {tmp_path}/4 4 S Ann Lee T.fb2\n"
