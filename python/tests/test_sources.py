# SPDX-License-Identifier: MIT
"""metadata() on a path, on the book's bytes and on a binary file object."""

import io
import threading
import warnings

import pytest

import books
import quelvant_ebook as qe


def _record(source, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qe.DrmWarning)
        return qe.metadata(source, **kw)


def _books(sample_dir, tmp_path):
    made = {
        "locked.fb2": books.fb2(title="Secret", drm=True),
        "locked.epub": books.epub(title="Secret", drm=True),
        "cover.fb2": books.fb2(title="Tides", first="Ann", last="Lee", cover=books.tiny_png()),
    }
    for name, data in made.items():
        books.write(tmp_path / name, data)
    return sorted(sample_dir.iterdir()) + sorted(tmp_path.iterdir())


class CountingFile(io.BytesIO):
    """A file object that counts the reads it is asked for."""

    def __init__(self, data, name=None):
        super().__init__(data)
        if name is not None:
            self.name = name
        self.reads = 0

    def read(self, n=-1):
        self.reads += 1
        return super().read(n)


def test_every_form_gives_the_record_of_the_path(sample_dir, tmp_path):
    for path in _books(sample_dir, tmp_path):
        expected = dict(_record(path))
        data = path.read_bytes()
        for source in (data, bytearray(data), memoryview(data), memoryview(bytearray(data))):
            assert dict(_record(source, name=path.name)) == expected, path.name
        with open(path, "rb") as f:
            assert dict(_record(f)) == expected, path.name  # named by f.name
        # Told by content, without a name.
        assert dict(_record(io.BytesIO(data))) == expected, path.name
        assert dict(_record(data)) == expected, path.name


def test_file_object_is_asked_for_few_ranges_and_left_where_it_was(sample_dir):
    for path in sorted(sample_dir.iterdir()):
        f = CountingFile(path.read_bytes(), name=path.name)
        f.seek(7)
        _record(f)
        assert f.tell() == 7
        assert f.reads <= (1 if path.suffix == ".fb2" else 4), path.name


def test_failures_raise_with_the_librarys_message(tmp_path):
    with pytest.raises(qe.EbookError) as e:
        qe.metadata(b"PK\x03\x04junk", name="bad.epub")
    assert e.value.message == "bad zip / not a valid EPUB archive" and e.value.path == "bad.epub"
    with pytest.raises(qe.EbookError) as e:
        qe.metadata(b"plain text")
    assert e.value.message == "unsupported ebook format: <memory>"
    with pytest.raises(TypeError):
        qe.metadata(12)


def test_a_failing_file_object_is_a_short_read_chained_to_its_error():
    class Broken(io.BytesIO):
        def read(self, n=-1):
            raise OSError("connection reset")

    with pytest.raises(qe.EbookError) as e:
        qe.metadata(Broken(books.epub(title="T")), name="remote.epub")
    assert e.value.message == "short read: remote.epub"
    assert isinstance(e.value.__cause__, OSError)


def test_drm_book_from_bytes_warns_with_its_name():
    with pytest.warns(qe.DrmWarning, match=r"^locked\.fb2: .*will not decrypt"):
        record = qe.metadata(books.fb2(title="Secret", drm=True), name="locked.fb2")
    assert record["drm"] is True


def test_threads_read_file_objects_at_once(sample_dir):
    paths = sorted(sample_dir.iterdir())
    expected = {p.name: dict(_record(p)) for p in paths}
    errors = []

    def work():
        try:
            for _ in range(20):
                for p in paths:
                    with open(p, "rb") as f:
                        assert dict(_record(f)) == expected[p.name]
        except BaseException as e:  # noqa: B902
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_fsspec_files_are_read_through_the_callback(sample_dir):
    fsspec = pytest.importorskip("fsspec")
    for path in sorted(sample_dir.iterdir()):
        with fsspec.open(f"file://{path}", "rb") as f:
            assert dict(_record(f)) == dict(_record(path)), path.name
        mem = fsspec.filesystem("memory")
        mem.pipe(f"/books/{path.name}", path.read_bytes())
        with mem.open(f"/books/{path.name}", "rb") as f:
            assert dict(_record(f)) == dict(_record(path)), path.name
