#!/usr/bin/env python3
"""Prints what a crawler run produced, for a person to read.

    summary.py LOG_DIR URL_COUNT
    summary.py --fed-back LOG_DIR     (items reported back to the dispatcher)

LOG_DIR holds the files written under config/klog.run.conf (audit.log,
crawler.log, the socket appender's klog_missed_*.log counts), the records
as log_server received them (search.download.scribe.log) and the
simulator's dispatcher.log. Each result record is shown with its page
decoded by the record tool (tools/records) and its title, or for a
robots.txt fetch with its rule pattern, followed by the record tool's
counts.
"""

import collections
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "records"))
import records  # noqa: E402  (the record tool, beside this folder)

TITLE = re.compile(r"<title>(.*?)</title>", re.I | re.S)
SHIP_COUNTS = re.compile(r"Missed logs: (\d+) \| Success logs: (\d+)")


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as fp:
        return fp.read().splitlines()


def audit_errnos(lines):
    """errno of every finished item, from its one "emit" audit line."""
    found = []
    for line in lines:
        fields = line.split("\t")
        if len(fields) > 3 and fields[1] == "emit" and fields[3].startswith("stage:download_"):
            errno = [f[6:] for f in fields if f.startswith("errno:")]
            found.append(int(errno[0]) if errno else None)
    return found


def describe(record):
    pattern = records.rules_of(record)
    if pattern is not None:
        return "rules: " + pattern.replace("\t", " | ")
    try:
        page = records.page_bytes(record)
    except ValueError:
        page = b""
    if not page:
        return "no page"
    text, _ = records.page_text(page, record.get("content_type"))
    m = TITLE.search(text)
    title = m.group(1).strip() if m else ""
    return "%d bytes%s" % (len(page), ", title: " + title if title else "")


def shipped(logs):
    """Records the socket appender delivered and lost, from its count lines."""
    sent = lost = 0
    for name in sorted(os.listdir(logs)):
        if not name.startswith("klog_missed_"):
            continue
        for line in read_lines(os.path.join(logs, name)):
            m = SHIP_COUNTS.search(line)
            if m:
                lost += int(m.group(1))
                sent += int(m.group(2))
    return sent, lost


def feedback(lines):
    """Calls per method, finished items per host and per proxy."""
    counts = collections.Counter()
    hosts = collections.Counter()
    proxies = collections.Counter()
    for line in lines:
        try:
            event = json.loads(line)
        except ValueError:
            continue
        call = event.get("call")
        if call:
            counts[call] += 1
        if call == "NotfiyDownloadFinish":
            hosts.update(event.get("hosts_count", {}))
        if call == "NotfiyProxyDownloadFinish":
            for item in event.get("vec_proxy_concurr", []):
                proxies[item.get("proxy_addr", "")] += item.get("concurr_cnt", 0)
    return counts, hosts, proxies


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    if sys.argv[1] == "--fed-back":
        _, hosts, proxies = feedback(read_lines(os.path.join(sys.argv[2], "dispatcher.log")))
        print(sum(hosts.values()) + sum(proxies.values()))
        return
    logs, expected = sys.argv[1], int(sys.argv[2])
    errnos = audit_errnos(read_lines(os.path.join(logs, "audit.log")))
    scribe = os.path.join(logs, "search.download.scribe.log")
    damage = records.Damage()
    found = ([(category, rec) for _, category, rec in records.read_records([scribe], damage)]
             if os.path.exists(scribe) else [])
    requests = len(read_lines(os.path.join(logs, "http_sim.log")))
    print("URLs in the URL file: %d, finished: %d%s" % (
        expected, len(errnos), ", HTTP requests served: %d" % requests if requests else ""))
    tally = collections.Counter(errnos)
    print("errno counts: " + ", ".join("%s: %d" % (k, tally[k]) for k in sorted(tally, key=str)))
    sent, lost = shipped(logs)
    print("result records received by log_server: %d, damaged: %d (socket appender: %d sent, "
          "%d lost)" % (len(found), damage.count, sent, lost))
    stats = records.Stats()
    for category, rec in found:
        stats.add(rec)
        durl = rec.get("durl", "")
        hop = "" if durl == rec.get("url") else "\n        -> " + durl
        print("  [%s] errno %s, http %s, %s%s\n        %s" % (
            category, rec.get("errno"), rec.get("httpcode", "-"), rec.get("url"), hop, describe(rec)))
    print("\n".join("  " + line for line in stats.lines()[1:]))
    calls, hosts, proxies = feedback(read_lines(os.path.join(logs, "dispatcher.log")))
    print("dispatcher calls: " + ", ".join("%s %d" % kv for kv in sorted(calls.items())))
    print("reported finished, per host: " + ", ".join("%s %d" % kv for kv in sorted(hosts.items())))
    if proxies:
        print("reported finished, per proxy: " +
              ", ".join("%s %d" % kv for kv in sorted(proxies.items())))
    print("files: records %s/search.download.scribe.log, audit lines %s/audit.log, messages %s/crawler.log, "
          "dispatcher calls %s/dispatcher.log" % (logs, logs, logs, logs))


if __name__ == "__main__":
    main()
