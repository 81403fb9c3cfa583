# SPDX-License-Identifier: MIT
"""The man pages: they render without a warning, man-db indexes them, and they
describe every command, option and function there is."""

import os
import re
import shutil
import subprocess

import pytest

from conftest import BUILD, REPO

PAGES = {"quelvant-ebook.1": "quelvant-ebook", "quelvant_ebook.3": "quelvant_ebook"}
DECLARED = re.search(r"^project\(quelvant_ebook VERSION (\S+?)[ )]",
                     (REPO / "CMakeLists.txt").read_text(), re.M).group(1)

pytestmark = pytest.mark.skipif(not shutil.which("man") or not shutil.which("lexgrog"),
                                reason="man-db is not installed")


def _page(name):
    path = BUILD / "man" / name
    if not path.exists():
        pytest.fail(f"{path} is missing: configure the build tree first")
    return path


def _render(name):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MAN_KEEP_FORMATTING="")
    r = subprocess.run(["man", "--warnings", "-l", str(_page(name))], env=env,
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    # Unjoin words hyphenated at line ends, and squeeze the justification.
    text = re.sub(r"(\w)\u2010\n\s*", r"\1", r.stdout)
    return re.sub(r"[ \t]+", " ", text)


@pytest.mark.parametrize("name", PAGES)
def test_page_renders_without_warnings_and_names_the_version(name):
    text = _render(name)
    assert f"quelvant-ebook {DECLARED}" in text
    assert "@" not in _page(name).read_text().split("\n", 3)[2]  # .TH filled in


@pytest.mark.parametrize("name, topic", PAGES.items())
def test_lexgrog_reads_the_name_section(name, topic):
    r = subprocess.run(["lexgrog", str(_page(name))], capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    assert f'"{topic} - ' in r.stdout


def _help(tool, *args):
    return subprocess.run([str(tool), *args, "--help"], capture_output=True, text=True,
                          timeout=60).stdout


def _options(help_text):
    """The options of a help text's option column ("  -j, --jobs N   text")."""
    found = set()
    for line in help_text.splitlines():
        column = re.match(r"\s+(-.*?)(?:\s{2,}|$)", line)
        if column:
            found.update(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", column.group(1)))
    return found


def test_tool_page_has_every_command_and_option(tool):
    text = _render("quelvant-ebook.1")
    main = _help(tool)
    commands = re.findall(r"^  (\w+) ", main[main.index("Commands:"):], re.M)
    assert commands == ["info", "cover", "thumbnail", "scan", "rename", "organize", "index",
                        "dupes", "query"]
    options = _options(main)
    for command in commands:
        assert re.search(rf"^ +{command} ", text, re.M), command
        options |= _options(_help(tool, command))
    assert {"--json", "--csv", "--force", "--template", "--undo-log", "-j"} <= options
    for option in sorted(options):
        assert re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", text), option
    for section in ["SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS",
                    "EXAMPLES"]:
        assert f"\n{section}\n" in text, section
    for status in ["0", "1", "2"]:
        assert re.search(rf"^ +{status} +\S", text, re.M), status


def test_library_page_has_every_function_and_macro():
    text = _render("quelvant_ebook.3")
    header = (REPO / "include" / "quelvant_ebook.h").read_text()
    functions = re.findall(r"^EBOOK_API [^(]*?\b(\w+)\(", header, re.M)
    assert "ebook_version" in functions and len(functions) >= 10
    name_section = text[text.index("NAME"):text.index("LIBRARY")]
    synopsis = text[text.index("SYNOPSIS"):text.index("DESCRIPTION")]
    described = text[text.index("\nFUNCTIONS\n"):text.index("\nRETURN VALUE\n")]
    for function in functions:
        assert function in name_section, function
        assert f"{function}(" in synopsis, function
        assert re.search(rf"^ +(\w+\(\), )*{function}\(\)", described, re.M), function
    for part in ["MAJOR", "MINOR", "PATCH", "STRING"]:
        assert f"EBOOK_VERSION_{part}" in synopsis
    for section in ["RETURN VALUE", "ERRORS", "ATTRIBUTES", "EXAMPLES"]:
        assert f"\n{section}\n" in text, section
