#!/usr/bin/env python3
"""Writes the fixed part of the pattern corpus: the string literals of the
test sources (adjacent literals joined, as the compiler joins them), the
sample site's files and their lines, and the fuzz corpora's files.

The corpus is a snapshot: later changes to tests or corpora do not move the
recorded results under the pattern corpus check. Output: gzip of records,
each "<decimal length>\\n<bytes>\\n", duplicates dropped, in a fixed order.

usage: make_pattern_corpus.py OUT.gz   (run from the top of the tree)
"""
import gzip
import os
import sys

ESCAPES = {'n': b'\n', 'r': b'\r', 't': b'\t', '0': b'\0', '\\': b'\\', '"': b'"',
           "'": b"'", '?': b'?', 'a': b'\a', 'b': b'\b', 'f': b'\f', 'v': b'\v'}
MAX_FILE = 512 * 1024


def quoted(src, i):
    """The bytes of the ordinary literal opening at src[i] == '"', and the end."""
    out = bytearray()
    i += 1
    while i < len(src) and src[i] != '"':
        c = src[i]
        if c == '\\' and i + 1 < len(src):
            e = src[i + 1]
            if e == 'x':
                j = i + 2
                while j < len(src) and src[j] in '0123456789abcdefABCDEF':
                    j += 1
                out.append(int(src[i + 2:j] or '0', 16) & 0xff)
                i = j
                continue
            if e in '01234567':
                j = i + 1
                while j < i + 4 and j < len(src) and src[j] in '01234567':
                    j += 1
                out.append(int(src[i + 1:j], 8) & 0xff)
                i = j
                continue
            out += ESCAPES.get(e, e.encode())
            i += 2
            continue
        out += c.encode()
        i += 1
    return bytes(out), i + 1


def raw(src, i):
    """The bytes of the raw literal whose R is at src[i]."""
    open_paren = src.index('(', i)
    delim = src[i + 2:open_paren]
    close = src.index(')' + delim + '"', open_paren)
    return src[open_paren + 1:close].encode(), close + len(delim) + 2


def literals(src):
    """String literals of a C++ source, adjacent ones joined."""
    out, i, joined, last_end = [], 0, None, -1
    while i < len(src):
        if src.startswith('//', i):
            i = src.find('\n', i)
            i = len(src) if i < 0 else i
            continue
        if src.startswith('/*', i):
            i = src.find('*/', i) + 2
            continue
        c = src[i]
        if c == "'":
            j = i + 1
            while j < len(src) and src[j] != "'":
                j += 2 if src[j] == '\\' else 1
            i = j + 1
            continue
        if src.startswith('R"', i) and (i == 0 or not (src[i - 1].isalnum() or src[i - 1] == '_')):
            text, end = raw(src, i)
        elif c == '"':
            text, end = quoted(src, i)
        else:
            if not c.isspace() and joined is not None:
                out.append(joined)
                joined = None
            i += 1
            continue
        joined = text if joined is None else joined + text
        i = end
    if joined is not None:
        out.append(joined)
    return out


def files(top, exts=None):
    for root, dirs, names in os.walk(top):
        dirs.sort()
        for name in sorted(names):
            if exts is None or os.path.splitext(name)[1] in exts:
                yield os.path.join(root, name)


def main():
    records = []
    for path in files('tests', {'.cc', '.h'}):
        if '/fuzz/corpus/' in path:
            continue
        with open(path, encoding='utf-8', errors='surrogateescape') as f:
            records += literals(f.read())
    for top in ('tools/sample_site', 'tests/fuzz/corpus'):
        for path in files(top):
            with open(path, 'rb') as f:
                data = f.read()
            if len(data) > MAX_FILE:
                continue
            records.append(data)
            records += data.splitlines(True)
    seen, unique = set(), []
    for r in records:
        if r and r not in seen:
            seen.add(r)
            unique.append(r)
    with gzip.GzipFile(sys.argv[1], 'wb', mtime=0) as out:
        for r in unique:
            out.write(b'%d\n' % len(r) + r + b'\n')
    print('%d records, %d bytes' % (len(unique), sum(map(len, unique))))


if __name__ == '__main__':
    main()
