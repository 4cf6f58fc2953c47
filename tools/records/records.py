#!/usr/bin/env python3
"""Reads the crawler's result records and prints them for people and scripts.

PATH is a record file (for example logs/records.log of a crawler whose
logging configuration writes "search.download.scribe" to a file) or a log
server's output directory, whose files are read in name order, sub-folders
included. Without PATH the records are read from standard input. Lines that
are not result records (audit lines, messages) are passed over, and so is
any prefix a layout puts in front of a record.

Each record is printed as one JSON line: "category", the record's own
fields (optype, errno, pagesize, cuthtmlflag, url, durl, dlts, dltimecost,
lastip, httpcode, content_type, opts, referer, Last-Modified, uuid), and in
place of its "value":
  page           the page, base64-decoded, zlib-inflated and converted to
                 UTF-8 (absent when the record carries no page)
  page_bytes     length of the decoded page in its own charset
  page_charset   the charset it was converted from: the charset of the
                 content type, else the page's meta charset, else "utf-8"
                 when the bytes are valid UTF-8; null when none of these
                 fits (the page is then shown with U+FFFD for bad bytes)
  page_file      with --pages-dir: the file holding the page, byte for byte
                 as downloaded, instead of "page"
  page_error     the page could not be decoded (damaged base64 or zlib data)
  pattern        robots.txt records: site, disallow rules and allow rules,
                 separated by tabs

Filters (repeat an option to accept several values; different options must
all match):
  --errno N      records with this errno (0 success, -1 failed transfer or
                 status outside 2xx, -3 content type refused, -4 no address,
                 -6 URL too long, -8 banned by robots rules, -9 redirect to a
                 host without address, -10 page needs scripts)
  --host NAME    records whose URL host is NAME or ends in "." + NAME
  --type TYPE    records of this data type ("optype", for example robots)
  --category C   records of this category

--stats prints, instead of the records, their number, the counts by errno,
by HTTP status and by host, and the bytes carried: the pages' sizes
(pagesize) and the encoded page text in the records.

--warc FILE writes the records that pass the filters as WARC 1.1, one gzip
member per WARC record, for web-archive tools: a "warcinfo" record first;
then for each capture carrying a page a "resource" record (WARC-Target-URI
the final URL, durl, else url; WARC-Date from dlts; Content-Type from the
record; payload and block digests as SHA-1 in base32; "WARC-Truncated:
length" for a page cut at the byte cap) followed by a "metadata" record,
concurrent to it, holding the crawler's facts (url, errno, httpcode,
lastip, dltimecost, cuthtmlflag, opts, last-modified, etag-md5) and every
category of the capture; robots.txt records and records without a page
(failed transfers) get the "metadata" record only, robots.txt ones with
their rules. A capture is the run of records one URL item left, one per
category (same uuid, dlts and url); a capture met again later (a log
server's repeat) is skipped. Record ids are random (UUID 4), unique
however often records are exported.

A damaged record (cut short, not valid JSON, or a page that cannot be
decoded) is counted and the first ones are named (file:line) on standard
error; the records around it are still read.

Exit status: 0; 1 when an input cannot be read or a record is damaged; 2 on
a usage error.
"""

import argparse
import base64
import collections
import json
import os
import gzip
import hashlib
import re
import sys
import time
import urllib.parse
import uuid
import zlib

MARK = "\toutput\tscribe\t"
# Largest page inflated (--max-page-bytes): ten times the default page cap of
# the crawler; pages past it are damaged records, never held whole.
MAX_PAGE_BYTES = 16 * 1024 * 1024
CONTENT_CHARSET = re.compile(r"charset\s*=\s*[\"']?([\w.:-]+)", re.I)
META_CHARSET = re.compile(rb"<meta[^>]*?charset\s*=\s*[\"']?([\w.:-]+)", re.I)
# Charsets whose usual labels name a smaller set than the pages use.
WIDER_CHARSET = {"gb2312": "gb18030", "gbk": "gb18030", "x-gbk": "gb18030", "big5": "big5hkscs"}


def parse_record(line):
    """(category, record) of one line holding a result record, or None for a
    line that is no record; ValueError for a record cut short or garbled."""
    at = line.find(MARK)
    if at < 0:
        return None
    category, sep, body = line[at + len(MARK):].partition("\t")
    if not sep or not body.startswith("{"):
        return None
    try:
        record = json.loads(body)
    except (ValueError, RecursionError):
        raise ValueError("record cut short, not valid JSON or nested too deep") from None
    if not isinstance(record, dict):
        raise ValueError("record is not a JSON object")
    return category, record


class Damage:
    """Records that could not be read whole: counted, the first few named."""

    EXAMPLES = 5

    def __init__(self):
        self.count = 0
        self.examples = []

    def add(self, where, reason):
        self.count += 1
        if len(self.examples) < self.EXAMPLES:
            self.examples.append("%s: %s" % (where, reason))

    def report(self):
        """Writes the count and the examples to standard error; returns the
        exit status they call for."""
        if not self.count:
            return 0
        sys.stderr.write("crawler_records: %d damaged record%s\n"
                         % (self.count, "" if self.count == 1 else "s"))
        for example in self.examples:
            sys.stderr.write("  %s\n" % example)
        return 1


def input_files(path):
    if not os.path.isdir(path):
        return [path]
    found = []
    for folder, dirs, names in os.walk(path):
        dirs.sort()
        found.extend(os.path.join(folder, n) for n in sorted(names))
    return found


def read_records(paths, damage):
    """Yields (where, category, record) from the given files and folders
    (standard input when there are none), where being "file:line"; damaged
    records go to damage. Raises OSError for an unreadable input."""
    if not paths:
        yield from _records_of(sys.stdin.buffer, "<stdin>", damage)
        return
    for path in paths:
        for name in input_files(path):
            with open(name, "rb") as fp:
                yield from _records_of(fp, name, damage)


def _records_of(fp, name, damage):
    for number, raw in enumerate(fp, 1):
        where = "%s:%d" % (name, number)
        try:
            found = parse_record(raw.decode("utf-8", errors="replace").rstrip("\r\n"))
        except ValueError as e:
            damage.add(where, e)
            continue
        if found:
            yield (where,) + found


def _text(record, key):
    """A field expected to hold text; "" when it is absent or of another type."""
    value = record.get(key, "")
    return value if isinstance(value, str) else ""


def _key(value):
    """A field's value as a counter key, whatever its JSON type."""
    return value if value is None or isinstance(value, (str, int, float)) else json.dumps(value)


def _attrs(record):
    values = record.get("value")
    if isinstance(values, list) and values and isinstance(values[0], dict):
        attrs = values[0].get("attrs")
        if isinstance(attrs, dict):
            return attrs
    return {}


def rules_of(record):
    """The rule pattern of a robots.txt record, or None; ValueError when it
    is not text."""
    pattern = _attrs(record).get("pattern")
    if pattern is not None and not isinstance(pattern, str):
        raise ValueError("robots pattern is not text")
    return pattern


def page_bytes(record, cap=None):
    """The page of a record as downloaded: b"" when it carries none; raises
    ValueError when the base64 or zlib data is damaged, or the page inflates
    past `cap` bytes (MAX_PAGE_BYTES by default): inflating stops there, so a
    small record cannot make the tool hold more than the cap."""
    cap = MAX_PAGE_BYTES if cap is None else cap
    content = _attrs(record).get("content", "")
    if not content:
        return b""
    if not isinstance(content, str):
        raise ValueError("page not decodable: content is not text")
    try:
        inflater = zlib.decompressobj()
        page = inflater.decompress(base64.b64decode(content, validate=True), cap + 1)
    except (ValueError, zlib.error) as e:
        raise ValueError("page not decodable: %s" % e) from None
    if len(page) > cap or inflater.unconsumed_tail:
        raise ValueError("page not decodable: larger than %d bytes (--max-page-bytes)" % cap)
    if not inflater.eof:
        raise ValueError("page not decodable: zlib stream cut short")
    return page


def _codec(name):
    """The text codec for a charset name, or None: unknown names, codecs
    that are not text encodings, and ones that fail on anything ("undefined")
    do not count."""
    name = name.strip().lower()
    try:
        codec = WIDER_CHARSET.get(name, name)
        "".encode(codec)
        b"".decode(codec)
        return codec
    except (LookupError, UnicodeError):
        return None


def page_text(page, content_type):
    """(text, charset): the page converted to text from the charset of the
    content type, else its meta charset, else UTF-8; charset None when
    nothing known fits and bad bytes were replaced."""
    declared = CONTENT_CHARSET.search(content_type if isinstance(content_type, str) else "")
    meta = META_CHARSET.search(page)
    names = [declared.group(1)] if declared else []
    if meta:
        names.append(meta.group(1).decode("ascii", errors="replace"))
    for name in names + ["utf-8"]:
        codec = _codec(name)
        if codec is None:
            continue
        try:
            return page.decode(codec), name.lower()
        except UnicodeError:
            continue
    return page.decode("utf-8", errors="replace"), None


def host_of(record):
    try:
        return (urllib.parse.urlsplit(_text(record, "url")).hostname or "").lower()
    except ValueError:
        return ""


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def matches(category, record, wanted):
    """True when the record passes every filter given in wanted (an
    argparse namespace with errno, host, type and category lists)."""
    if wanted.errno and record.get("errno") not in wanted.errno:
        return False
    if wanted.type and record.get("optype") not in wanted.type:
        return False
    if wanted.category and category not in wanted.category:
        return False
    if wanted.host:
        host = host_of(record)
        return any(host == h or host.endswith("." + h) for h in wanted.host)
    return True


def decoded(category, record, pages_dir=None, number=0):
    """The record flattened for printing, its page decoded."""
    out = {"category": category}
    out.update((k, v) for k, v in record.items() if k != "value")
    pattern = rules_of(record)
    if pattern is not None:
        out["pattern"] = pattern
    if not _attrs(record).get("content"):
        return out
    try:
        page = page_bytes(record)
    except ValueError as e:
        out["page_error"] = str(e)
        return out
    out["page_bytes"] = len(page)
    text, charset = page_text(page, record.get("content_type"))
    out["page_charset"] = charset
    if pages_dir is None:
        out["page"] = text
    else:
        out["page_file"] = os.path.join(pages_dir, "%06d.page" % number)
        with open(out["page_file"], "wb") as fp:
            fp.write(page)
    return out


class Stats:
    """Counts of a stream of records."""

    def __init__(self):
        self.records = 0
        self.errno = collections.Counter()
        self.httpcode = collections.Counter()
        self.host = collections.Counter()
        self.page_bytes = 0
        self.carried_bytes = 0

    def add(self, record):
        self.records += 1
        self.errno[_key(record.get("errno"))] += 1
        self.httpcode[_key(record.get("httpcode", "-"))] += 1
        self.host[host_of(record) or "-"] += 1
        size = record.get("pagesize", 0)
        self.page_bytes += size if _is_int(size) else 0
        content = _attrs(record).get("content", "")
        self.carried_bytes += len(content) if isinstance(content, str) else 0

    def lines(self):
        def counts(counter):
            ordered = sorted(counter.items(), key=lambda kv: (-kv[1], str(kv[0])))
            return ", ".join("%s: %d" % kv for kv in ordered) or "-"
        return [
            "records: %d" % self.records,
            "by errno: " + counts(self.errno),
            "by HTTP status: " + counts(self.httpcode),
            "by host: " + counts(self.host),
            "bytes: pages %d, carried as base64 of zlib %d" % (self.page_bytes,
                                                               self.carried_bytes),
        ]


# The crawler's facts a WARC metadata record carries, in this order.
WARC_FACTS = ("url", "errno", "httpcode", "lastip", "dltimecost", "cuthtmlflag", "opts")
# The MD5 of the ETag the crawler appends to opts.
ETAG_IN_OPTS = re.compile(r"(?:^|;)etag:([0-9a-f]{32})(?:;|$)")
WARC_SOFTWARE = "crawler_records"


def warc_date(seconds):
    stamp = seconds if _is_int(seconds) and seconds >= 0 else 0
    try:
        return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(stamp))
    except (OverflowError, OSError, ValueError):
        raise ValueError("dlts %d out of range" % stamp) from None


def sha1_base32(block):
    return "sha1:" + base64.b32encode(hashlib.sha1(block).digest()).decode("ascii")


def warc_fields(pairs):
    """Name: value lines; a line break inside a value would end the field."""
    def flat(value):
        return re.sub(r"[\r\n]+", " ", str(value))
    return b"".join(("%s: %s\r\n" % (k, flat(v))).encode("utf-8") for k, v in pairs)


class WarcWriter:
    """Writes WARC 1.1 records, each its own gzip member, to a binary file."""

    def __init__(self, fp):
        self.fp = fp

    def record(self, kind, headers, block):
        head = [("WARC-Type", kind)] + headers + [
            ("WARC-Block-Digest", sha1_base32(block)), ("Content-Length", len(block))]
        data = b"WARC/1.1\r\n" + warc_fields(head) + b"\r\n" + block + b"\r\n\r\n"
        self.fp.write(gzip.compress(data, mtime=0))

    def info(self, sources):
        fields = [("software", WARC_SOFTWARE), ("format", "WARC File Format 1.1"),
                  ("description", "result records of the crawler")]
        fields += [("source", path) for path in sources]
        self.record("warcinfo", [("WARC-Date", warc_date(int(time.time()))),
                                 ("WARC-Record-ID", self.record_id()),
                                 ("Content-Type", "application/warc-fields")],
                    warc_fields(fields))

    @staticmethod
    def record_id():
        return "<urn:uuid:%s>" % uuid.uuid4()

    def add(self, categories, record):
        """The WARC records of one capture (its record and the categories it
        was written for); raises ValueError when its page cannot be decoded."""
        target = record.get("durl") or record.get("url") or ""
        date = warc_date(record.get("dlts"))
        common = [("WARC-Target-URI", target), ("WARC-Date", date)]
        facts = [(k, record.get(k, "")) for k in WARC_FACTS] + capture_facts(record)
        facts += [("category", c) for c in categories]
        pattern = rules_of(record)
        concurrent = []
        if pattern is None and _attrs(record).get("content"):
            page = page_bytes(record)
            resource_id = self.record_id()
            cut = [("WARC-Truncated", "length")] if str(record.get("cuthtmlflag")) == "1" else []
            self.record("resource", common + [
                ("WARC-Record-ID", resource_id),
                ("Content-Type", record.get("content_type") or "application/octet-stream"),
                ("WARC-Payload-Digest", sha1_base32(page))] + cut, page)
            concurrent = [("WARC-Concurrent-To", resource_id)]
        if pattern is not None:
            facts.append(("robots-rules", pattern.replace("\t", " ")))
        self.record("metadata", common + [("WARC-Record-ID", self.record_id())] +
                    concurrent + [("Content-Type", "application/warc-fields")],
                    warc_fields(facts))


def capture_facts(record):
    """The response's own facts a record keeps: Last-Modified as sent, and
    the ETag as the MD5 the crawler put into opts."""
    facts = [("last-modified", record.get("Last-Modified") or "")]
    found = ETAG_IN_OPTS.search(str(record.get("opts") or ""))
    return facts + [("etag-md5", found.group(1) if found else "")]


def capture_key(record):
    return tuple(_key(record.get(k)) for k in ("uuid", "dlts", "url", "optype"))


def arguments(argv):
    parser = argparse.ArgumentParser(
        prog="crawler_records", description=__doc__,
        epilog="The operations guide (docs/operations.md) shows how records come about.",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("paths", nargs="*", metavar="PATH",
                        help="record file or log server output directory (default: stdin)")
    parser.add_argument("--errno", type=int, action="append", metavar="N",
                        help="keep records with this errno (0, -1, -3, -4, -6, -8, -9, -10)")
    parser.add_argument("--host", action="append", type=str.lower, metavar="NAME",
                        help="keep records whose URL host is NAME or a sub-domain of it")
    parser.add_argument("--type", action="append", metavar="TYPE",
                        help="keep records of this data type (optype)")
    parser.add_argument("--category", action="append", metavar="C",
                        help="keep records of this category")
    parser.add_argument("--stats", action="store_true",
                        help="print counts by errno, HTTP status and host and the bytes carried")
    parser.add_argument("--warc", metavar="FILE",
                        help="write the records as WARC 1.1 (gzip per record) to FILE")
    parser.add_argument("--max-page-bytes", type=int, default=MAX_PAGE_BYTES, metavar="N",
                        help="a page inflating past N bytes counts as damaged (default "
                             "%(default)s)")
    parser.add_argument("--pages-dir", metavar="DIR",
                        help="write each page to DIR/NNNNNN.page as downloaded; the JSON "
                             "lines name the file instead of carrying the page")
    return parser.parse_args(argv)


def export_warc(args, damage):
    """Writes the matching records to args.warc, a capture's categories
    gathered into one resource and one metadata record."""
    with open(args.warc, "wb") as fp:
        writer = WarcWriter(fp)
        writer.info(args.paths)
        seen = set()
        group = None  # [key, where, record, categories] of the capture being read

        def flush():
            if group is None:
                return
            try:
                writer.add(group[3], group[2])
            except UNUSABLE as e:
                damage.add(group[1], unusable(e))

        for where, category, record in read_records(args.paths, damage):
            if not matches(category, record, args):
                continue
            key = capture_key(record)
            if group is not None and key == group[0]:
                if category not in group[3]:
                    group[3].append(category)
                continue
            if key in seen:
                continue
            flush()
            seen.add(key)
            group = [key, where, record, [category]]
        flush()


# What a record's odd values can raise on their way through: the record is
# counted damaged and the ones around it are still read.
UNUSABLE = (ValueError, TypeError, ArithmeticError, RecursionError, LookupError, AttributeError)


def unusable(error):
    return error if isinstance(error, ValueError) else "record not usable: %r" % error


def print_records(args, damage):
    """Prints the matching records, or their counts."""
    stats = Stats()
    number = 0
    for where, category, record in read_records(args.paths, damage):
        if not matches(category, record, args):
            continue
        number += 1
        if args.stats:
            try:
                stats.add(record)
            except UNUSABLE as e:
                damage.add(where, unusable(e))
            continue
        try:
            out = decoded(category, record, args.pages_dir, number)
            line = json.dumps(out, ensure_ascii=False)
        except UNUSABLE as e:
            damage.add(where, unusable(e))
            continue
        if "page_error" in out:
            damage.add(where, out["page_error"])
        sys.stdout.buffer.write(line.encode("utf-8", errors="backslashreplace") + b"\n")
    if args.stats:
        sys.stdout.write("\n".join(stats.lines()) + "\n")


def main(argv=None):
    args = arguments(sys.argv[1:] if argv is None else argv)
    global MAX_PAGE_BYTES
    MAX_PAGE_BYTES = args.max_page_bytes
    # Hosts and categories come from records: text the terminal's encoding
    # cannot show (a lone surrogate escape) is shown escaped.
    sys.stdout.reconfigure(errors="backslashreplace")
    damage = Damage()
    try:
        if args.pages_dir:
            os.makedirs(args.pages_dir, exist_ok=True)
        (export_warc if args.warc else print_records)(args, damage)
        return damage.report()
    except BrokenPipeError:
        sys.stderr.close()
        return 0
    except OSError as e:
        sys.stderr.write("crawler_records: %s\n" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
