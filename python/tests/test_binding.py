# SPDX-License-Identifier: MIT
"""The Python binding: results, errors, path types, threads and loading."""

import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys
import threading
import warnings

import pytest

import books
import quelvant_ebook as qe
from conftest import BUILD, REPO

BOOK_KEYS = ["drm", "format", "title", "author", "language", "series", "series_index", "has_cover"]


# --- failures carry the library's message -----------------------------------


@pytest.mark.parametrize(
    "name, data, message",
    [
        ("missing.epub", None, "cannot open file: {path} (No such file or directory)"),
        ("junk.epub", b"this is no zip", "bad zip / not a valid EPUB archive"),
        ("noext", b"plain text, no known format", "unsupported ebook format: {path}"),
    ],
)
def test_info_failure_raises_with_library_message(tmp_path, name, data, message):
    path = tmp_path / name
    if data is not None:
        path.write_bytes(data)
    with pytest.raises(qe.EbookError) as caught:
        qe.info(path)
    assert caught.value.message == message.format(path=path)
    assert caught.value.path == path
    assert str(path) in str(caught.value)


def test_info_of_a_directory_fails(tmp_path):
    with pytest.raises(qe.EbookError, match="Is a directory"):
        qe.info(tmp_path)


def test_extract_cover_failure_writes_nothing(tmp_path):
    book = books.write(tmp_path / "junk.fb2", b"<nothing/>")
    out = tmp_path / "cover.png"
    with pytest.raises(qe.EbookError, match="no cover image found"):
        qe.extract_cover(book, out)
    assert not out.exists()
    with pytest.raises(qe.EbookError, match="no cover image found"):
        qe.cover_bytes(book)


def test_scan_dir_of_missing_directory_raises(tmp_path):
    with pytest.raises(qe.EbookError, match=r"cannot open dir: .*missing \(No such file"):
        qe.scan_dir(tmp_path / "missing")


# --- results ----------------------------------------------------------------


def test_scan_dir_lists_only_ebook_names(tmp_path):
    for name in ["a.epub", "B.FB2", "c.Mobi", "d.azw", "e.AZW3", ".hidden.epub", "f.epub.bak",
                 "g.azw4", "h.", "noext", "i.txt"]:
        (tmp_path / name).write_bytes(b"junk")
    entries = qe.scan_dir(tmp_path)
    names = sorted(os.path.basename(e["path"]) for e in entries)
    assert names == ["B.FB2", "a.epub", "c.Mobi", "d.azw", "e.AZW3"]
    for e in entries:
        assert e["path"] == os.path.join(str(tmp_path), os.path.basename(e["path"]))
        assert ("error" in e) != ("format" in e)


def test_scan_entry_matches_scan_dir(tmp_path):
    for name in ["a.epub", "b.fb2", "c.mobi"]:
        (tmp_path / name).write_bytes(b"junk " + name.encode())
    by_path = {e["path"]: e for e in qe.scan_dir(tmp_path)}
    assert by_path
    for path, entry in by_path.items():
        assert qe.scan_entry(path) == entry


def test_rename_plan_from_book_objects():
    plan = qe.rename_plan(
        [
            {"path": "/b/x.epub", "author": "Ann Lee", "series": "Tides", "series_index": "2",
             "title": "The Deep"},
            {"path": "/b/y.epub", "author": "Ann Lee", "series": "Tides", "series_index": "2",
             "title": "The Deep"},
            {"title": "Alone"},
        ]
    )
    assert plan == [
        {"from": "/b/x.epub", "to": "/b/Ann Lee - Tides #2 - The Deep.epub",
         "to_name": "Ann Lee - Tides #2 - The Deep.epub", "rename": False},
        {"from": "/b/y.epub", "to": "/b/Ann Lee - Tides #2 - The Deep (2).epub",
         "to_name": "Ann Lee - Tides #2 - The Deep (2).epub", "rename": False},
        {"from": "Alone.epub", "to": "Unknown - Alone.epub", "to_name": "Unknown - Alone.epub",
         "rename": False},
    ]


@pytest.mark.parametrize(
    "template, name",
    [
        (None, "Ann Lee - Tides #2 - The Deep.fb2"),
        ("", "Ann Lee - Tides #2 - The Deep.fb2"),
        ("{title} ({author})", "The Deep (Ann Lee).fb2"),
        (b"{series} {idx}", "Tides 2.fb2"),
    ],
)
def test_rename_plan_templates(template, name):
    item = {"path": "d/a.fb2", "author": "Ann Lee", "series": "Tides", "series_index": "2",
            "title": "The Deep"}
    (entry,) = qe.rename_plan([item], template)
    assert entry["to_name"] == name
    assert entry["to"] == "d/" + name


@pytest.mark.parametrize("single", ["a.epub", b"a.epub", pathlib.Path("a.epub"), {"title": "x"}])
def test_rename_plan_wants_a_list(single):
    with pytest.raises(TypeError, match="list of paths or dicts"):
        qe.rename_plan(single)


def test_rename_plan_takes_any_iterable_and_mixed_path_types(tmp_path):
    items = (p for p in [str(tmp_path / "a.epub"), os.fsencode(tmp_path / "b.fb2"),
                         tmp_path / "c.mobi"])
    plan = qe.rename_plan(items)
    assert [p["from"] for p in plan] == [str(tmp_path / n) for n in ["a.epub", "b.fb2", "c.mobi"]]
    assert [p["to_name"] for p in plan] == ["Unknown - untitled" + e for e in
                                            [".epub", ".fb2", ".mobi"]]


def test_rename_plan_of_unreadable_path_gets_default_name(tmp_path):
    path = tmp_path / "gone.epub"
    (entry,) = qe.rename_plan([path])
    assert entry["from"] == str(path)
    assert entry["to_name"] == "Unknown - untitled.epub"


def test_rename_plan_accepts_scan_entries(tmp_path):
    (tmp_path / "a.epub").write_bytes(b"junk")
    plan = qe.rename_plan(qe.scan_dir(tmp_path))
    assert [p["from"] for p in plan] == [str(tmp_path / "a.epub")]


# --- path types and odd bytes -------------------------------------------------


@pytest.mark.parametrize("kind", [str, bytes, pathlib.Path])
def test_paths_may_be_str_bytes_or_pathlike(tmp_path, kind):
    (tmp_path / "a.epub").write_bytes(b"junk")
    given = kind(os.fsencode(tmp_path)) if kind is bytes else kind(str(tmp_path))
    (entry,) = qe.scan_dir(given)
    assert entry["path"] == str(tmp_path / "a.epub")
    with pytest.raises(qe.EbookError, match="bad zip"):
        qe.info(kind(os.fsencode(entry["path"])) if kind is bytes else kind(entry["path"]))


def test_non_utf8_file_names_survive_a_round_trip(tmp_path):
    raw_dir = os.fsencode(tmp_path)
    raw_name = b"caf\xe9 \xff.epub"
    with open(os.path.join(raw_dir, raw_name), "wb") as f:
        f.write(b"junk")
    (entry,) = qe.scan_dir(tmp_path)
    assert os.fsencode(entry["path"]) == os.path.join(raw_dir, raw_name)
    assert os.path.exists(entry["path"])  # the str opens the very file
    assert qe.scan_entry(entry["path"]) == entry
    with pytest.raises(qe.EbookError) as caught:
        qe.info(entry["path"])
    assert caught.value.message == "bad zip / not a valid EPUB archive"
    # The plan reads such bytes as the scan writes them: "from" keeps them,
    # and the proposed name is made of valid UTF-8 only.
    (step,) = qe.rename_plan([entry["path"]])
    assert os.fsencode(step["from"]) == os.path.join(raw_dir, raw_name)
    assert step["to_name"] == "Unknown - untitled.epub"


def test_error_message_with_odd_bytes_decodes(tmp_path):
    path = os.path.join(os.fsencode(tmp_path), b"\xff\xfe.epub")
    with pytest.raises(qe.EbookError) as caught:
        qe.info(path)
    assert os.fsencode(caught.value.message).endswith(b"\xff\xfe.epub (No such file or directory)")


# --- books (need the readers) --------------------------------------------------


def test_info_of_fb2_book(tmp_path):
    path = books.write(tmp_path / "t.fb2", books.fb2(
        title="The Deep", first="Ann", last="Lee", series="Tides", index="2",
        cover=books.tiny_png()))
    book = qe.info(path)
    assert isinstance(book, dict) and isinstance(book, qe.Book)
    assert list(book) == BOOK_KEYS
    assert book == {"drm": False, "format": "fb2", "title": "The Deep", "author": "Ann Lee",
                    "language": "en", "series": "Tides", "series_index": "2", "has_cover": True}
    assert book.message == ""


def test_drm_book_returns_dict_and_warns(tmp_path):
    path = books.write(tmp_path / "locked.fb2", books.fb2(title="Secret", drm=True))
    with pytest.warns(qe.DrmWarning, match="will not decrypt") as record:
        book = qe.info(path)
    assert len(record) == 1
    assert book["drm"] is True and book["format"] == "fb2"
    assert book.message == "DRM/encrypted FB2 detected; will not decrypt"
    with pytest.raises(qe.EbookError, match="will not decrypt"):
        qe.cover_bytes(path)
    (entry,) = qe.scan_dir(tmp_path)
    assert entry["drm"] is True and "error" not in entry


def test_plain_book_does_not_warn(tmp_path):
    path = books.write(tmp_path / "open.fb2", books.fb2(title="Open"))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert qe.info(path)["drm"] is False


@pytest.mark.parametrize("image", [books.tiny_png(3), books.tiny_jpeg(4)])
def test_cover_bytes_and_extract_cover(tmp_path, image):
    path = books.write(tmp_path / "c.fb2", books.fb2(title="C", cover=image))
    assert qe.cover_bytes(path) == image
    out = tmp_path / "out.img"
    qe.extract_cover(str(path), os.fsencode(out))
    assert out.read_bytes() == image


def test_info_of_epub_book(tmp_path):
    path = books.write(tmp_path / "e.epub", books.epub(
        title="The Deep", author="Ann Lee", series="Tides", index="2", cover=books.tiny_jpeg()))
    book = qe.info(path)
    assert book["format"] == "epub" and book["title"] == "The Deep"
    assert book["series"] == "Tides" and book["series_index"] == "2"
    assert qe.cover_bytes(path) == books.tiny_jpeg()


def test_sample_books_agree_with_scan(sample_dir):
    entries = qe.scan_dir(sample_dir)
    assert len(entries) == len([p for p in sample_dir.iterdir() if not p.name.startswith(".")])
    for entry in entries:
        assert "error" not in entry, entry
        book = qe.info(entry["path"]) if not entry.get("drm") else None
        if book is not None:
            for key in BOOK_KEYS:
                assert book[key] == entry[key]


# --- threads ----------------------------------------------------------------


def _outcome(path):
    try:
        return ("ok", dict(qe.info(path)))
    except qe.EbookError as e:
        return ("error", e.message)


def test_thread_pool_gives_the_sequential_results(tmp_path):
    paths = []
    for i in range(60):
        kind = i % 3
        if kind == 0:
            paths.append(tmp_path / f"missing-{i}.epub")  # message names the path
        elif kind == 1:
            paths.append(books.write(tmp_path / f"junk-{i}.epub", b"junk %d" % i))
        else:
            paths.append(books.write(tmp_path / f"b-{i}.fb2", books.fb2(title=f"Book {i}")))
    expected = [_outcome(p) for p in paths]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for _ in range(5):
            assert list(pool.map(_outcome, paths)) == expected
    # Each thread read its own error slot.
    for path, (kind, value) in zip(paths, expected):
        if path.name.startswith("missing"):
            assert kind == "error" and str(path) in value


# Run in a child process: had a call kept the GIL, the child would hang for
# good, and only a parent can then report it cleanly.
OVERLAP_CHILD = r"""
import os, sys, threading, time
import quelvant_ebook as qe

book, fifos = sys.argv[1], sys.argv[2:]
results = {}

def extract(i):
    try:
        qe.extract_cover(book, fifos[i])
        results[i] = "ok"
    except Exception as e:
        results[i] = repr(e)

def in_open(thread):
    # The thread sits in the openat system call (number 257): the library's
    # open of its FIFO, which waits for a reader.
    with open(f"/proc/self/task/{thread.native_id}/syscall") as f:
        return f.read().split()[0] == "257"

threads = [threading.Thread(target=extract, args=(i,)) for i in range(len(fifos))]
for t in threads:
    t.start()
# This loop runs Python while every worker is inside the library at once.
while not all(in_open(t) for t in threads):
    time.sleep(0.005)
data = []
for fifo in fifos:
    with open(fifo, "rb") as r:
        data.append(r.read())
for t in threads:
    t.join()
print(len(threads), sorted(results.items()) == [(i, "ok") for i in range(len(fifos))],
      len(set(data)), len(data[0]))
"""


def test_calls_run_without_the_gil(tmp_path):
    """N threads at once inside the library, while another thread runs Python.

    Each worker writes a cover into its own FIFO; the library's open of the
    FIFO blocks until a reader comes. The main thread waits until every
    worker is blocked in that open, then opens the readers. No duration is
    asserted: the timeout only turns a hang into a failure.
    """
    if not os.access(f"/proc/self/task/{threading.get_native_id()}/syscall", os.R_OK):
        pytest.skip("cannot see the threads' system calls")
    image = books.tiny_png(9)
    book = books.write(tmp_path / "c.fb2", books.fb2(title="C", cover=image))
    fifos = []
    for i in range(4):
        fifos.append(tmp_path / f"out{i}")
        os.mkfifo(fifos[-1])
    env = dict(os.environ, PYTHONPATH=str(REPO / "python"))
    try:
        r = subprocess.run([sys.executable, "-c", OVERLAP_CHILD, book, *fifos], env=env,
                           capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("the library calls did not let go of the GIL (the threads never overlapped)")
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["4", "True", "1", str(len(image))]


# --- loading -----------------------------------------------------------------


def _python(code, env, cwd):
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=60)


def _clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("QUELVANT_EBOOK_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update(extra)
    return env


PROBE = (
    "import quelvant_ebook as qe\n"
    "try:\n"
    "    qe.info('/nonexistent.epub')\n"
    "except qe.EbookError as e:\n"
    "    print(e.message)\n"
    "print(qe._native.library()._name)\n"
)


@pytest.fixture
def package_copy(tmp_path):
    shutil.copytree(REPO / "python" / "quelvant_ebook", tmp_path / "quelvant_ebook",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    return tmp_path


def test_library_from_environment_variable(package_copy):
    lib = str(BUILD / "libquelvant_ebook.so.0")
    r = _python(PROBE, _clean_env(QUELVANT_EBOOK_LIBRARY=lib, PYTHONPATH=str(package_copy)),
                package_copy)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        "cannot open file: /nonexistent.epub (No such file or directory)", lib]


def test_wrong_environment_variable_fails_loudly(package_copy):
    r = _python(PROBE, _clean_env(QUELVANT_EBOOK_LIBRARY="/nonexistent/lib.so",
                                  PYTHONPATH=str(package_copy)), package_copy)
    assert r.returncode != 0
    assert "QUELVANT_EBOOK_LIBRARY" in r.stderr and "/nonexistent/lib.so" in r.stderr


def test_library_next_to_the_package(package_copy):
    target = package_copy / "quelvant_ebook" / "libquelvant_ebook.so.0"
    shutil.copy(BUILD / "libquelvant_ebook.so.0", target)
    r = _python(PROBE, _clean_env(PYTHONPATH=str(package_copy)), package_copy)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[1] == str(target)


def test_library_on_the_system_path(package_copy):
    r = _python(PROBE, _clean_env(PYTHONPATH=str(package_copy), LD_LIBRARY_PATH=str(BUILD)),
                package_copy)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[0].startswith("cannot open file: /nonexistent.epub")


# --- the README's examples ------------------------------------------------------


def _readme_template_rows():
    text = (REPO / "README.md").read_text()
    section = text[text.index("### Name templates"):text.index("## Command-line tool")]
    rows = []
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 5 and cells[4].startswith("`"):
            rows.append((cells[:4], cells[4].strip("`")))
    return rows


def test_readme_template_table_is_what_the_library_does():
    rows = _readme_template_rows()
    assert len(rows) == 6
    for (author, series, index, title), name in rows:
        item = {"path": "d/x.epub", "author": author, "series": series, "series_index": index,
                "title": title}
        assert qe.rename_plan([item])[0]["to_name"] == name + ".epub"


def test_versions_agree_with_the_build():
    cmake = (REPO / "CMakeLists.txt").read_text()
    declared = re.search(r"project\(quelvant_ebook VERSION (\S+)", cmake).group(1)
    assert qe.__version__ == declared
    # The package takes the declaration itself (setup.py); the installed
    # metadata is checked in test_packaging.py.
    pyproject = (REPO / "python" / "pyproject.toml").read_text()
    assert 'dynamic = ["version"]' in pyproject
    assert not re.search(r"^version\s*=", pyproject, re.M)


# --- NUL characters -------------------------------------------------------------


def _refuse_library():
    raise AssertionError("the library was called")


NUL_CALLS = [
    ("info", lambda p: qe.info(p)),
    ("scan_dir", lambda p: qe.scan_dir(p)),
    ("scan_entry", lambda p: qe.scan_entry(p)),
    ("cover_bytes", lambda p: qe.cover_bytes(p)),
    ("extract_cover book", lambda p: qe.extract_cover(p, "out.jpg")),
    ("extract_cover out", lambda p: qe.extract_cover("book.epub", p)),
    ("rename_plan path", lambda p: qe.rename_plan([p])),
    ("rename_plan object", lambda p: qe.rename_plan([{"path": p, "title": "T"}])),
]


@pytest.mark.parametrize("kind", [str, bytes, pathlib.PurePosixPath])
@pytest.mark.parametrize("name, call", NUL_CALLS, ids=[n for n, _ in NUL_CALLS])
def test_path_with_nul_raises_before_the_library_is_called(monkeypatch, tmp_path, kind, name,
                                                           call):
    real = tmp_path / "a.epub"
    real.write_bytes(b"")
    text = f"{real}\0b.fb2"
    path = kind(os.fsencode(text)) if kind is bytes else kind(text)
    monkeypatch.setattr(qe, "library", _refuse_library)
    with pytest.raises(ValueError, match="embedded null byte"):
        call(path)


@pytest.mark.parametrize("template", ["{title}\0{author}", b"{title}\0", "\0"])
def test_template_with_nul_raises_before_the_library_is_called(monkeypatch, template):
    monkeypatch.setattr(qe, "library", _refuse_library)
    with pytest.raises(ValueError, match="embedded null byte in template"):
        qe.rename_plan([{"path": "d/x.epub", "title": "T"}], template)


def test_nul_in_book_texts_is_no_path(tmp_path):
    plan = qe.rename_plan([{"path": "d/x.epub", "author": "Ann", "title": "Up\0Down"}])
    assert plan[0]["from"] == "d/x.epub"


# --- versions -------------------------------------------------------------------


def _header_macros():
    header = (BUILD / "include" / "quelvant_ebook_version.h").read_text()
    return dict(re.findall(r"^#define (EBOOK_VERSION_\w+) (\S+)$", header, re.M))


def test_library_version_is_the_header_macros():
    macros = _header_macros()
    numbers = ".".join(macros[f"EBOOK_VERSION_{p}"] for p in ("MAJOR", "MINOR", "PATCH"))
    assert macros["EBOOK_VERSION_STRING"] == f'"{numbers}"'
    assert qe.library_version() == numbers
    assert qe.library_version() == qe.__version__


# --- finding the library without the variable ------------------------------------


def _installed_library():
    """Whether the loader finds an installed libquelvant_ebook.so.0 (asked in a
    fresh process: this one has the build's copy loaded under that name)."""
    r = _python("import ctypes; ctypes.CDLL('libquelvant_ebook.so.0')", _clean_env(), "/")
    return r.returncode == 0


def test_library_from_the_checkout_build_tree(tmp_path):
    if BUILD != REPO / "build":
        pytest.skip("the checkout's build tree is not the one under test")
    if _installed_library():
        pytest.skip("an installed library comes first")
    r = _python(PROBE, _clean_env(PYTHONPATH=str(REPO / "python")), tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[1] == str(REPO / "build" / "libquelvant_ebook.so.0")


def test_library_not_found_lists_what_was_tried(package_copy):
    if _installed_library():
        pytest.skip("an installed library is found")
    r = _python(PROBE, _clean_env(PYTHONPATH=str(package_copy)), package_copy)
    assert r.returncode != 0
    last = r.stderr.strip().splitlines()[-1]
    assert last.startswith("OSError: cannot load the quelvant_ebook library; tried: ")
    assert "libquelvant_ebook.so.0 (" in last and "QUELVANT_EBOOK_LIBRARY" in last


def test_help_documents_every_public_function():
    import inspect
    for name in qe.__all__:
        obj = getattr(qe, name)
        if inspect.isfunction(obj):
            assert inspect.getdoc(obj), name
            hints = inspect.signature(obj)
            assert hints.return_annotation is not inspect.Signature.empty, name
            for parameter in hints.parameters.values():
                assert parameter.annotation is not inspect.Parameter.empty, (name, parameter)
        elif inspect.isclass(obj):
            assert inspect.getdoc(obj), name
