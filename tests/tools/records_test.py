#!/usr/bin/env python3
"""The record tool (tools/records) run as operators run it, on record files
written in the crawler's record forms."""

import base64
import gzip
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest
import zlib

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(TOP, "tools", "records", "records.py")
GBK_PAGE = "<html><head><meta charset=gbk><title>简体中文</title></head></html>".encode("gbk")
BIG5_PAGE = "<title>繁體中文</title>".encode("big5")
LATIN1_PAGE = "<title>Page en français</title>".encode("latin-1")
UTF8_PAGE = "<title>ütf</title>".encode("utf-8")
UNKNOWN_PAGE = b"<title>\xff\xfe\x80</title>"


def quoted(text):
    return json.dumps(text, ensure_ascii=False)


def page_record(url, page, errno=0, category="page", optype="html", httpcode=200,
                content_type="text/html"):
    """One record line of form P (errno 0) or F (otherwise), byte for byte as
    the crawler writes it."""
    head = ("\toutput\tscribe\t%s\t{\"optype\": \"%s\",\"errno\": %d, \"pagesize\": %d, "
            "\"cuthtmlflag\": 0, \"url\": %s, \"durl\": %s, \"dlts\": 1700000000, "
            "\"dltimecost\": 0.01, \"lastip\": \"127.0.0.1\", \"httpcode\": %d, "
            "\"content_type\": %s, \"opts\": \"\"" % (
                category, optype, errno, len(page), quoted(url), quoted(url), httpcode,
                quoted(content_type)))
    if errno != 0:
        return head + ", \"uuid\": \"u\"}"
    content = base64.b64encode(zlib.compress(page)).decode("ascii") if page else ""
    return head + (", \"value\": [{\"type\": \"99\", \"attrs\": {\"content\": \"%s\"}}],"
                   "\"referer\": \"\", \"Last-Modified\": \"\", \"uuid\": \"u\"}" % content)


def robots_record(url, page, pattern):
    content = base64.b64encode(zlib.compress(page)).decode("ascii")
    return ("\toutput\tscribe\tpage\t{\"optype\": \"robots\",\"errno\": 0, \"pagesize\": %d, "
            "\"url\": %s, \"durl\": %s, \"dlts\": 1, \"lastip\": \"127.0.0.1\", "
            "\"httpcode\": 200, \"value\": [{\"type\": \"98\", \"attrs\": {\"content\": \"%s\", "
            "\"pattern\": %s}}], \"uuid\": \"r\"}" % (
                len(page), quoted(url), quoted(url), content, quoted(pattern)))


def run_tool(*args, stdin=None):
    done = subprocess.run([sys.executable, TOOL] + list(args), input=stdin,
                          capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def json_lines(text):
    return [json.loads(line) for line in text.splitlines()]


class ToolCase(unittest.TestCase):
    """A temporary folder for the record files of one test."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, lines):
        path = os.path.join(self.dir.name, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as fp:
            fp.write("\n".join(lines) + "\n")
        return path


class RecordToolTest(ToolCase):
    def test_pages_are_decoded_to_utf8_from_the_charset_the_record_shows(self):
        cases = [  # page, content type, text, charset
            (GBK_PAGE, "text/html", GBK_PAGE.decode("gbk"), "gbk"),
            (BIG5_PAGE, "text/html; charset=big5", BIG5_PAGE.decode("big5"), "big5"),
            (LATIN1_PAGE, "text/html; charset=ISO-8859-1", "<title>Page en français</title>",
             "iso-8859-1"),
            (UTF8_PAGE, "text/html", "<title>ütf</title>", "utf-8"),
            (UTF8_PAGE, "text/html; charset=no-such-charset", "<title>ütf</title>", "utf-8"),
            (UNKNOWN_PAGE, "text/html", "<title>\ufffd\ufffd\ufffd</title>", None),
        ]
        path = self.write("records.log", [page_record("http://a.test/%d" % i, page,
                                                      content_type=ctype)
                                          for i, (page, ctype, _, _) in enumerate(cases)])
        rc, out, _ = run_tool(path)
        self.assertEqual(rc, 0)
        got = json_lines(out)
        self.assertEqual(len(got), len(cases))
        for line, (page, _, text, charset) in zip(got, cases):
            with self.subTest(url=line["url"]):
                self.assertEqual(line["page"], text)
                self.assertEqual(line["page_charset"], charset)
                self.assertEqual(line["page_bytes"], len(page))
                self.assertNotIn("value", line)

    def test_failed_robots_and_damaged_records(self):
        damaged = page_record("http://a.test/bad", b"x").replace('"content": "', '"content": "!!')
        path = self.write("records.log", [
            page_record("http://a.test/404", b"", errno=-1, httpcode=404),
            robots_record("http://a.test/robots.txt", b"Disallow: /p/\n",
                          "http://a.test\t/p/\t"),
            damaged,
        ])
        rc, out, err = run_tool(path)
        self.assertEqual(rc, 1)
        self.assertIn("records.log:3: page not decodable", err)
        failed, robots, bad = json_lines(out)
        self.assertEqual((failed["errno"], failed["httpcode"]), (-1, 404))
        self.assertNotIn("page", failed)
        self.assertEqual(robots["pattern"], "http://a.test\t/p/\t")
        self.assertEqual(robots["page"], "Disallow: /p/\n")
        self.assertIn("page_error", bad)
        self.assertNotIn("page", bad)

    def test_filters_combine_and_repeat(self):
        path = self.write("records.log", [
            page_record("http://www.a.test/1", UTF8_PAGE),
            page_record("http://a.test/2", b"", errno=-4, httpcode=0),
            page_record("http://nota.test/3", b"", errno=-4, httpcode=0),
            page_record("http://b.test/4", UTF8_PAGE, category="other", optype="meta"),
            page_record("http://b.test/5", b"", errno=-1, httpcode=500),
        ])
        cases = [  # arguments, URLs kept
            (["--errno", "-4"], ["http://a.test/2", "http://nota.test/3"]),
            (["--errno=-4", "--errno", "-1"],
             ["http://a.test/2", "http://nota.test/3", "http://b.test/5"]),
            (["--host", "A.test"], ["http://www.a.test/1", "http://a.test/2"]),
            (["--host", "a.test", "--errno", "0"], ["http://www.a.test/1"]),
            (["--type", "meta"], ["http://b.test/4"]),
            (["--category", "other", "--category", "page", "--host", "b.test"],
             ["http://b.test/4", "http://b.test/5"]),
            (["--errno", "-10"], []),
        ]
        for args, urls in cases:
            with self.subTest(args=args):
                rc, out, err = run_tool(path, *args)
                self.assertEqual(rc, 0, err)
                self.assertEqual([r["url"] for r in json_lines(out)], urls)

    def test_log_server_folder_with_prefixes_and_other_lines(self):
        # A log server keeps one file per logger, possibly per day; other
        # loggers' files and layout prefixes must not disturb the reading.
        self.write("srv/2026-01-01/search.download.scribe", [
            "2026-01-01 10:00:00 [INFO] " + page_record("http://a.test/1", UTF8_PAGE),
            page_record("http://a.test/2", b"", errno=-4, httpcode=0)[:60],
        ])
        self.write("srv/2026-01-02/search.download.scribe",
                   [page_record("http://a.test/3", b"", errno=-4, httpcode=0)])
        self.write("srv/search.download.common.audit", [
            "\toutput\tscribe\tpagelog\t2026-01-01 10:00:00\tstage:download_html\terrno:0",
            "\temit\t2026-01-01 10:00:00\tstage:download_html\terrno:0"])
        # The record cut short is named and fails the run; the others are read.
        rc, out, err = run_tool(os.path.join(self.dir.name, "srv"))
        self.assertEqual(rc, 1)
        self.assertEqual([r["url"] for r in json_lines(out)], ["http://a.test/1", "http://a.test/3"])
        self.assertIn("1 damaged record\n", err)
        self.assertIn("2026-01-01/search.download.scribe:2: record cut short", err)
        rc, out, _ = run_tool(stdin=page_record("http://a.test/9", UTF8_PAGE).encode("utf-8"))
        self.assertEqual([r["url"] for r in json_lines(out)], ["http://a.test/9"])
        rc, _, err = run_tool(os.path.join(self.dir.name, "missing.log"))
        self.assertEqual(rc, 1)
        self.assertIn("missing.log", err)

    def test_stats_counts_and_bytes(self):
        lines = [page_record("http://a.test/1", GBK_PAGE),
                 page_record("http://a.test/2", UTF8_PAGE),
                 page_record("http://b.test/3", b"", errno=-1, httpcode=404),
                 page_record("http://c.test/4", b"", errno=-4, httpcode=0)]
        carried = sum(len(base64.b64encode(zlib.compress(p))) for p in (GBK_PAGE, UTF8_PAGE))
        rc, out, _ = run_tool(self.write("records.log", lines), "--stats")
        self.assertEqual(rc, 0)
        self.assertEqual(out.splitlines(), [
            "records: 4",
            "by errno: 0: 2, -1: 1, -4: 1",
            "by HTTP status: 200: 2, 0: 1, 404: 1",
            "by host: a.test: 2, b.test: 1, c.test: 1",
            "bytes: pages %d, carried as base64 of zlib %d" % (len(GBK_PAGE) + len(UTF8_PAGE),
                                                               carried),
        ])
        rc, out, _ = run_tool(self.write("records.log", lines), "--stats", "--host", "b.test")
        self.assertEqual(out.splitlines()[:2], ["records: 1", "by errno: -1: 1"])

    def test_pages_dir_keeps_the_downloaded_bytes(self):
        path = self.write("records.log", [page_record("http://a.test/1", GBK_PAGE),
                                          page_record("http://a.test/2", b"", errno=-4),
                                          page_record("http://a.test/3", BIG5_PAGE)])
        pages = os.path.join(self.dir.name, "pages")
        rc, out, _ = run_tool(path, "--pages-dir", pages)
        self.assertEqual(rc, 0)
        got = json_lines(out)
        self.assertNotIn("page_file", got[1])
        for line, page in ((got[0], GBK_PAGE), (got[2], BIG5_PAGE)):
            self.assertNotIn("page", line)
            with open(line["page_file"], "rb") as fp:
                self.assertEqual(fp.read(), page)

    def test_bad_input_and_arguments_give_one_clear_message(self):
        good = page_record("http://a.test/1", UTF8_PAGE)
        wrong_types = ('\toutput\tscribe\tpage\t{"errno": [1], "httpcode": {"a": 1}, '
                       '"url": 5, "content_type": 7, "pagesize": "x", '
                       '"value": [{"attrs": {"content": 12}}]}')
        plain = self.write("plain.txt", ["x"])
        cases = [  # name, input lines (or bytes), extra arguments, exit status, stderr part
            ("truncated file", [good, good[:-40]], [], 1, ":2: record cut short"),
            ("binary garbage", b"\x00\xff\xfe" * 100 + b"\n" + good.encode() + b"\n", [], 0,
             ""),
            ("empty file", b"", ["--stats"], 0, ""),
            ("not an object", ["\toutput\tscribe\tpage\t{}x"], [], 1, "not valid JSON"),
            ("fields of the wrong type", [wrong_types], [], 1, "content is not text"),
            ("fields of the wrong type, counted", [wrong_types], ["--stats"], 0, ""),
            ("pages dir is a file", [good], ["--pages-dir", plain], 1, "plain.txt"),
        ]
        for name, lines, extra, status, message in cases:
            with self.subTest(name):
                path = os.path.join(self.dir.name, "in.log")
                with open(path, "wb") as fp:
                    fp.write(lines if isinstance(lines, bytes) else
                             ("\n".join(lines) + "\n").encode("utf-8"))
                rc, _, err = run_tool(path, *extra)
                self.assertEqual(rc, status, err)
                self.assertNotIn("Traceback", err)
                self.assertIn(message, err)
                self.assertLessEqual(len(err.splitlines()), 2)

    def test_help_documents_every_option(self):
        rc, out, _ = run_tool("--help")
        self.assertEqual(rc, 0)
        for option in ("--errno", "--host", "--type", "--category", "--stats", "--pages-dir",
                       "--warc", "page_charset", "log server"):
            self.assertIn(option, out)
        rc, _, _ = run_tool("--errno", "x")
        self.assertEqual(rc, 2)


def warcio(*args):
    """Output lines of the warcio reader installed by scripts/install_deps.sh."""
    cli = os.path.join(TOP, "tests", "tools", "node_modules", "warcio", "dist", "cli.js")
    done = subprocess.run(["node", cli] + list(args), capture_output=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError("warcio %s: %s" % (args, done.stderr.decode("utf-8", "replace")))
    return done.stdout.decode("utf-8").splitlines()


class WarcExportTest(ToolCase):
    """--warc read back by an independent reader of the format."""

    def export(self, lines):
        warc = os.path.join(self.dir.name, "out.warc.gz")
        rc, _, err = run_tool("--warc", warc, self.write("records.log", lines))
        return rc, err, warc

    def test_pages_become_resource_records_an_indexer_finds(self):
        pages = {"http://a.test/x.html": UTF8_PAGE, "http://b.test/gbk": GBK_PAGE}
        lines = [page_record(url, page) for url, page in pages.items()]
        lines += [page_record("http://a.test/gone", b"", errno=-1, httpcode=404),
                  robots_record("http://a.test/robots.txt", b"User-agent: *\nDisallow: /p\n",
                                "a.test\t/p\t")]
        rc, err, warc = self.export(lines)
        self.assertEqual((rc, err), (0, ""))
        index = [json.loads(line.split(" ", 2)[2]) for line in warcio("cdx-index", warc)]
        self.assertEqual({entry["url"]: entry["digest"] for entry in index},
                         {url: base64.b32encode(hashlib.sha1(page).digest()).decode()
                          for url, page in pages.items()})
        self.assertEqual({entry["mime"] for entry in index}, {"text/html"})
        kinds = [(r["warc-type"], r.get("warc-target-uri")) for r in
                 map(json.loads, warcio("index", warc))]
        self.assertEqual(kinds, [
            ("warcinfo", None),
            ("resource", "http://a.test/x.html"), ("metadata", "http://a.test/x.html"),
            ("resource", "http://b.test/gbk"), ("metadata", "http://b.test/gbk"),
            ("metadata", "http://a.test/gone"), ("metadata", "http://a.test/robots.txt")])
        with gzip.open(warc, "rb") as fp:
            text = fp.read().decode("utf-8", "replace")
        self.assertIn("errno: -1\r\nhttpcode: 404\r\n", text)
        self.assertIn("robots-rules: a.test /p ", text)
        self.assertEqual(text.count("WARC-Concurrent-To: "), 2)

    def test_captures_as_archives_expect_them(self):
        """Ids unique across exports, a cut page marked truncated, one
        resource per capture whatever its categories, a log server's repeat
        skipped, the response's Last-Modified and ETag kept."""
        def capture(url, category, uuid_, cut=False, last_modified="", opts=""):
            line = page_record(url, UTF8_PAGE, category=category)
            line = line.replace('"uuid": "u"', '"uuid": "%s"' % uuid_)
            line = line.replace('"Last-Modified": ""', '"Last-Modified": %s' % quoted(last_modified))
            line = line.replace('"opts": ""', '"opts": %s' % quoted(opts))
            return line.replace('"cuthtmlflag": 0', '"cuthtmlflag": %d' % cut)
        etag = "0123456789abcdef0123456789abcdef"
        lines = [capture("http://a.test/p", "catA", "u1", last_modified="Mon, 01 Jan 2024", opts="etag:" + etag),
                 capture("http://a.test/p", "catB", "u1", last_modified="Mon, 01 Jan 2024", opts="etag:" + etag),
                 capture("http://a.test/p", "catA", "u2"),
                 capture("http://a.test/cut", "catA", "u3", cut=True),
                 capture("http://a.test/p", "catA", "u1")]
        ids = []
        for _ in range(2):
            rc, err, warc = self.export(lines)
            self.assertEqual((rc, err), (0, ""))
            records = list(map(json.loads, warcio("index", warc, "-f", "warc-type", "-f",
                                                  "warc-target-uri", "-f", "warc-record-id")))
            ids += [r["warc-record-id"] for r in records]
            self.assertEqual([(r["warc-type"], r.get("warc-target-uri")) for r in records], [
                ("warcinfo", None),
                ("resource", "http://a.test/p"), ("metadata", "http://a.test/p"),
                ("resource", "http://a.test/p"), ("metadata", "http://a.test/p"),
                ("resource", "http://a.test/cut"), ("metadata", "http://a.test/cut")])
        self.assertEqual(len(set(ids)), len(ids), "record ids repeat")
        with gzip.open(warc, "rb") as fp:
            members = fp.read().decode("utf-8", "replace").split("WARC/1.1\r\n")[1:]
        self.assertIn("category: catA\r\ncategory: catB\r\n", members[2])
        self.assertIn("last-modified: Mon, 01 Jan 2024\r\netag-md5: %s\r\n" % etag, members[2])
        self.assertNotIn("WARC-Truncated", members[1] + members[3])
        self.assertIn("WARC-Truncated: length\r\n", members[5])

    def test_damaged_page_is_reported_and_fails_the_export(self):
        damaged = page_record("http://a.test/bad", UTF8_PAGE).replace('"content": "',
                                                                       '"content": "!!')
        rc, err, warc = self.export([damaged, page_record("http://a.test/ok", UTF8_PAGE)])
        self.assertEqual(rc, 1)
        self.assertIn("records.log:1: page not decodable", err)
        self.assertEqual([line.split(" ")[0] for line in warcio("cdx-index", warc)],
                         ["test,a)/ok"])


if __name__ == "__main__":
    unittest.main()
