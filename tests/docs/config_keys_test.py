#!/usr/bin/env python3
"""Every INI key the crawler's code reads is described in docs/operations.md
under its section and shown in the sample config/crawler.ini.

The keys are found by reading the sources, not from a list: calls of the
INI readers (`.read`, `.ini_read`) and of every function that forwards its
section and key to one (such as ReadRequired), with the section given as a
literal or a named constant, the key as a literal, as the key member of a
table walked in the same function, or as the argument of a file-local
helper that forwards its key."""

import os
import re
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Folders whose code is not the crawler process.
NOT_CRAWLER = {"tests", "tools", "bench", "docs", "config", "scripts", "run", ".git"}
SOURCE = re.compile(r"\.(cpp|cc|h|hpp)$")
METHOD_READERS = {"read": (0, 1), "ini_read": (0, 1)}
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\])*\"|'(?:\\.|[^'\\])*'", re.S)
CONSTANT = re.compile(r"\b(\w+)\s*(?:\[\s*\])?\s*=\s*\"([^\"]*)\"\s*;")
LITERAL = re.compile(r"^\"([^\"]*)\"$")
TABLE_KEY = re.compile(r"\{\s*\"([A-Za-z][\w.]*)\"\s*,")
# Keys the scanner must find, one per way of reading: if one goes missing the
# scanner has lost track of the code, not the code of the key.
KNOWN = {
    ("crawler", "log_file"),             # literal section and key
    ("crawler", "data_catogory"),        # forwarding reader (ReadRequired)
    ("crawler", "crawler_clus"),         # table walked with a literal section
    ("download", "download_max_length"), # table walked with a constant section
    ("download", "spider_name"),         # file-local helper, constant section
    ("download", "doc_site_host"),       # another file-local helper
    ("serverlist", "server_addrs"),      # the dispatcher pool's own reader
    ("tldsdict", "dict"),
}


def without_comments(text):
    return COMMENT.sub(lambda m: m.group(0) if m.group(0)[0] in "\"'" else " ", text)


def split_args(text):
    """Top-level comma-separated pieces of an argument list."""
    args, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
    args.append(text[start:].strip())
    return args


def closing(text, at, open_ch, close_ch):
    """Index of the bracket closing the one at text[at]."""
    depth = 0
    for i in range(at, len(text)):
        if text[i] == open_ch:
            depth += 1
        elif text[i] == close_ch:
            depth -= 1
            if depth == 0:
                return i
    return len(text)


def functions(text):
    """(name, parameter names, body, parameter text) of every function
    defined in text."""
    found = []
    for m in re.finditer(r"\b(\w+)\s*\(([^;{}()]*(?:\([^()]*\)[^;{}()]*)*)\)\s*(?:const\s*)?\{",
                         text):
        if m.group(1) in ("if", "for", "while", "switch", "catch"):
            continue
        params = [re.findall(r"\w+", p)[-1] for p in split_args(m.group(2)) if re.search(r"\w", p)]
        body_start = m.end() - 1
        body = text[body_start:closing(text, body_start, "{", "}") + 1]
        found.append((m.group(1), params, body, m.group(2)))
    return found


def calls(text, name, method):
    """Argument lists of the calls of name in text (as a method when method)."""
    pattern = r"(?:\.|->)\s*%s\s*\(" if method else r"(?<![\w.>:])%s\s*\("
    for m in re.finditer(pattern % re.escape(name), text):
        yield split_args(text[m.end():closing(text, m.end() - 1, "(", ")")])


class Source:
    def __init__(self, path):
        self.path = os.path.relpath(path, TOP)
        with open(path, encoding="utf-8", errors="replace") as fp:
            self.text = without_comments(fp.read())
        self.uses_ini = re.search(r"\b(INIFile|DispatcherIni)\b", self.text) is not None
        self.constants = dict(CONSTANT.findall(self.text))
        self.functions = functions(self.text)

    def section(self, arg):
        m = LITERAL.match(arg)
        if m:
            return m.group(1)
        return self.constants.get(arg)

    def reads(self, readers):
        """(function, parameters, body, section arg, key arg) of every reader
        call; parameters are None unless the function takes an INI reader."""
        for name, params, body, param_text in self.functions:
            params = params if re.search(r"ini", param_text, re.I) else None
            for reader, (sect_at, key_at) in readers.items():
                for args in calls(body, reader, reader in METHOD_READERS):
                    if len(args) > max(sect_at, key_at):
                        yield name, params, body, args[sect_at], args[key_at]


def sources():
    for entry in sorted(os.listdir(TOP)):
        if entry in NOT_CRAWLER or entry.startswith("build") or not os.path.isdir(
                os.path.join(TOP, entry)):
            continue
        for folder, dirs, names in os.walk(os.path.join(TOP, entry)):
            dirs.sort()
            for n in sorted(names):
                if SOURCE.search(n):
                    yield Source(os.path.join(folder, n))


def forwarding_readers(files):
    """The INI readers plus every function passing both its section and key
    parameters on to one, with their argument positions."""
    readers = dict(METHOD_READERS)
    while True:
        found = {}
        for src in files:
            for name, params, _, sect, key in src.reads(readers):
                if params and sect in params and key in params and name not in readers:
                    found[name] = (params.index(sect), params.index(key))
        if not found:
            return readers
        readers.update(found)


def keys_read():
    """({(section lower-cased, key)} of every key the code reads, [reads in
    files that use an INI reader whose section or key the scanner cannot
    tell])."""
    files = list(sources())
    readers = forwarding_readers(files)
    keys, unknown = set(), []
    for src in files:
        helpers = {}
        for name, params, body, sect_arg, key_arg in src.reads(readers):
            section = src.section(sect_arg)
            if section is None:
                if src.uses_ini and not (params and sect_arg in params and name in readers):
                    unknown.append("%s: %s(%s, %s)" % (src.path, name, sect_arg, key_arg))
                continue
            literal = LITERAL.match(key_arg)
            if literal:
                keys.add((section.lower(), literal.group(1)))
            elif re.match(r"^\w+\s*(\.|->)\s*\w+$", key_arg):
                keys.update((section.lower(), k) for k in TABLE_KEY.findall(body))
            elif params and key_arg in params:
                helpers[name] = (section, params.index(key_arg))
            else:
                unknown.append("%s: %s(%s, %s)" % (src.path, name, sect_arg, key_arg))
        for helper, (section, key_at) in helpers.items():
            for _, _, body, _ in src.functions:
                for args in calls(body, helper, False):
                    literal = LITERAL.match(args[key_at]) if len(args) > key_at else None
                    if literal:
                        keys.add((section.lower(), literal.group(1)))
    return keys, unknown


def doc_sections(path):
    """{section lower-cased: text of its part} of the guide: a part starts at
    a heading naming the section in brackets and ends at the next heading."""
    parts, current = {}, None
    with open(path, encoding="utf-8") as fp:
        for line in fp:
            if line.startswith("#"):
                m = re.search(r"\[(\w+)\]", line)
                current = m.group(1).lower() if m else None
                parts.setdefault(current, "")
            elif current:
                parts[current] += line
    return parts


def ini_keys(path):
    """{(section lower-cased, key)} written in the INI file, commented out or not."""
    keys, section = set(), None
    with open(path, encoding="utf-8") as fp:
        for line in fp:
            m = re.match(r"^\s*\[(\w+)\]", line)
            if m:
                section = m.group(1).lower()
                continue
            m = re.match(r"^\s*#?\s*(\w+)\s*=", line)
            if m and section:
                keys.add((section, m.group(1)))
    return keys


class ConfigKeysTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys, cls.unknown = keys_read()

    def test_scanner_finds_every_way_of_reading(self):
        self.assertEqual(KNOWN - self.keys, set())
        self.assertEqual(self.unknown, [], "reads whose section or key the scanner cannot "
                                           "tell; name them as the other reads do")

    def test_every_key_read_is_in_the_operations_guide(self):
        parts = doc_sections(os.path.join(TOP, "docs", "operations.md"))
        missing = sorted("[%s] %s" % k for k in self.keys
                         if not re.search(r"`%s`" % re.escape(k[1]), parts.get(k[0], "")))
        self.assertEqual(missing, [], "keys read by the code but not described in "
                                      "docs/operations.md under their section")

    def test_every_key_read_is_in_the_sample_configuration(self):
        written = ini_keys(os.path.join(TOP, "config", "crawler.ini"))
        missing = sorted("[%s] %s" % k for k in self.keys - written)
        self.assertEqual(missing, [], "keys read by the code but missing from config/crawler.ini")

    def test_known_keys_table_lists_what_the_code_reads(self):
        path = os.path.join(TOP, "src", "frame", "KnownKeys.cpp")
        with open(path, encoding="utf-8") as fp:
            text = without_comments(fp.read())
        table = set()
        for section, body in re.findall(r'\{"(\w+)",\s*\{([^}]*)\}\}', text):
            table.update((section, key) for key in re.findall(r'"(\w+)"', body))
        sections = {section for section, _ in table}
        read = {k for k in self.keys if k[0] in sections}
        self.assertEqual(sorted(read - table), [], "keys read but missing from KnownKeys.cpp")
        self.assertEqual(sorted(table - read), [], "keys in KnownKeys.cpp that nothing reads")


if __name__ == "__main__":
    unittest.main()
