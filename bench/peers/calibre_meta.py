# SPDX-License-Identifier: MIT
# Reads the metadata of every book of a benchmark corpus through calibre's own
# reader, in one process, the way a calibre user's library import does:
#
#   calibre-debug -e calibre_meta.py -- CORPUS_DIR OUT_TSV [PASSES]
#
# CORPUS_DIR holds the manifest.tsv written by make_corpus ("format group bytes
# path"). For each book OUT_TSV gets "format group index seconds ok cover":
# index counts the books of a group in manifest order, seconds covers opening
# the file and get_metadata, ok is 1 when the book's own title came back, and
# cover is 1 when get_metadata read the cover image as well (it does so
# unasked). With PASSES (default 1) the corpus is read that many times and
# each book keeps its best time, as the library's figures do.
import os
import sys
import time

from calibre.ebooks.metadata.meta import get_metadata


def read_manifest(corpus):
    with open(os.path.join(corpus, 'manifest.tsv'), encoding='utf-8') as f:
        for line in f:
            fmt, group, _size, rel = line.rstrip('\n').split('\t')
            yield fmt, group, os.path.join(corpus, rel)


def time_one(path):
    ext = os.path.splitext(path)[1][1:].lower()
    stem = os.path.splitext(os.path.basename(path))[0]
    start = time.perf_counter()
    try:
        with open(path, 'rb') as stream:
            mi = get_metadata(stream, ext, force_read_metadata=True)
        ok = bool(mi.title) and mi.title not in ('Unknown', stem)
        cover = bool(mi.cover_data and mi.cover_data[1])
    except Exception:
        ok = cover = False
    return time.perf_counter() - start, ok, cover


def main():
    corpus, out_path = sys.argv[1], sys.argv[2]
    passes = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    books, counts = [], {}
    for fmt, group, path in read_manifest(corpus):
        index = counts.get((fmt, group), 0)
        counts[(fmt, group)] = index + 1
        books.append({'fmt': fmt, 'group': group, 'index': index, 'path': path,
                      'seconds': None, 'ok': False, 'cover': False})
    for _ in range(passes):
        for book in books:
            seconds, ok, cover = time_one(book['path'])
            if book['seconds'] is None or seconds < book['seconds']:
                book['seconds'] = seconds
            book['ok'] |= ok
            book['cover'] |= cover
    with open(out_path, 'w', encoding='utf-8') as out:
        for b in books:
            out.write('%s\t%s\t%d\t%.9f\t%d\t%d\n' % (b['fmt'], b['group'], b['index'],
                                                    b['seconds'], int(b['ok']), int(b['cover'])))


main()
