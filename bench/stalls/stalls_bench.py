#!/usr/bin/env python3
"""Stalls benchmark: follow-ups to hosts whose DNS server never answers,
mixed with healthy slow pages.

    python3 bench/stalls/stalls_bench.py [--build DIR] [--silent N] [--healthy N]

The crawler (2 download threads) asks a loopback UDP DNS server that
answers every name with 127.0.0.1 except names starting with "silent",
which it never answers; tools/http_sim serves the pages.
1. N redirects (32 by default) to distinct silent hosts beside M healthy
   pages (64) that answer after 2 s, all URLs with their address from
   dispatcher_sim: the healthy pages' largest dltimecost (target < 2.5 s).
2. 50 hosts, 10 of them silent, 5 URLs each, all resolved by the crawler:
   pages/s of the 40 talking hosts against a run without the silent ones
   (target: at least 80 %).
Nothing leaves loopback.
"""

import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fetch"))
import fetch_bench as fb  # noqa: E402

HEALTHY_DELAY = 2
TARGET_SECONDS = 2.5
WAIT_SECONDS = 120
RECORD = re.compile(r'"errno": (-?\d+).*?"url": "([^"]*)".*?"dltimecost": ([0-9.eE+-]+)')


def answer(query):
    """An A answer 127.0.0.1 for the query's question, or None for names
    starting with "silent"."""
    end = 12
    labels = []
    while query[end]:
        labels.append(query[end + 1:end + 1 + query[end]].decode("ascii", "replace"))
        end += 1 + query[end]
    question = query[12:end + 5]
    if labels and labels[0].startswith("silent"):
        return None
    head = query[:2] + b"\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00"
    record = b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01"
    return head + question + record


def dns_server():
    """A loopback DNS server that answers every name with 127.0.0.1, except
    names starting with "silent", which it never answers."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))

    def serve():
        while True:
            query, peer = sock.recvfrom(4096)
            try:
                reply = answer(query)
            except IndexError:
                reply = None
            if reply is not None:
                sock.sendto(reply, peer)

    threading.Thread(target=serve, daemon=True).start()
    return sock.getsockname()[1]


def start_http(work):
    ready = os.path.join(work, "http.ready")
    sim = subprocess.Popen([sys.executable, os.path.join(HERE, "..", "..", "tools", "http_sim",
                                                         "http_sim.py"),
                            "--http", "0", "--ready-file", ready],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not fb.wait_for(lambda: os.path.exists(ready) and open(ready).read().strip(), 10):
        sim.kill()
        sys.exit("http_sim did not start")
    return sim, json.loads(open(ready).read())["http"]


def records(path):
    out = []
    try:
        with open(path, errors="replace") as fp:
            for line in fp:
                found = RECORD.search(line)
                if found:
                    out.append((int(found.group(1)), found.group(2), float(found.group(3))))
    except OSError:
        pass
    return out


def crawl(build, work, urls, pinned, dns_port, until):
    """Runs the crawler on urls until until(records) (bounded); returns the
    records and the seconds from start to that point."""
    os.makedirs(work)
    dispatcher, dport, _ = fb.start_dispatcher(build, urls, work, pinned)
    ini = fb.crawler_config(work, dport, fb.CRAWLER_THREADS)
    with open(ini) as fp:
        text = fb.substitute(fp.read(), "dns_port = 53",
                             "dns_port = %d\ndns_server = 127.0.0.1" % dns_port)
    with open(ini, "w") as fp:
        fp.write(text)
    start = time.time()
    crawler, run = fb.launch_crawler(build, ini, work)
    path = os.path.join(run, "logs", "records.log")
    try:
        fb.wait_for(lambda: until(records(path)), WAIT_SECONDS)
        return records(path), time.time() - start
    finally:
        fb.stop(crawler)
        fb.stop(dispatcher)


def follow_ups(build, work, dns_port, port, silent, healthy):
    jumps = ["http://jump%d.test:%d/j%d?status=302&header=Location:http://silent%d.test/x" %
             (i, port, i, i) for i in range(silent)]
    pages = ["http://page%d.test:%d/p%d?delay=%d&body=ok" % (i, port, i, HEALTHY_DELAY)
             for i in range(healthy)]
    mixed = [u for pair in zip(jumps, pages[:len(jumps)]) for u in pair] + pages[len(jumps):]
    got, _ = crawl(build, os.path.join(work, "follow"), mixed, True, dns_port,
                   lambda recs: sum("/p" in r[1] for r in recs) >= len(pages))
    costs = [r[2] for r in got if "/p" in r[1]]
    if not costs:
        sys.exit("no healthy record was written")
    print("healthy pages %d/%d beside %d redirects to silent hosts: dltimecost max %.2f s,"
          " median %.2f s (target max < %.1f s): %s" % (
              len(costs), len(pages), silent, max(costs), statistics.median(costs),
              TARGET_SECONDS, fb.verdict(-max(costs), -TARGET_SECONDS, True)))


def silent_hosts(build, work, dns_port, port, hosts, silent, per_host):
    talking = ["http://talk%d.test:%d/t%d-%d?body=ok" % (h, port, h, i)
               for i in range(per_host) for h in range(hosts - silent)]
    quiet = ["http://silent-host%d.test:%d/s%d-%d?body=ok" % (h, port, h, i)
             for i in range(per_host) for h in range(silent)]
    rates = []
    for name, urls in (("alone", talking), ("with silent", talking + quiet)):
        urls = sorted(urls, key=lambda u: u.split("/")[-1].split("?")[0].split("-")[1])
        got, elapsed = crawl(build, os.path.join(work, name.replace(" ", "-")), urls, False,
                             dns_port, lambda recs: sum("/t" in r[1] for r in recs) >=
                             len(talking))
        done = sum("/t" in r[1] and r[0] == 0 for r in got)
        rates.append(done / elapsed)
        print("%d talking hosts %-11s: %d/%d pages in %.2f s = %.1f pages/s" % (
            hosts - silent, name, done, len(talking), elapsed, done / elapsed))
    share = rates[1] / rates[0]
    print("  with %d silent hosts among %d: %.0f %% of the rate alone (target >= 80 %%): %s" % (
        silent, hosts, 100 * share, fb.verdict(share, 0.8, True)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0], epilog=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--silent", type=int, default=32)
    ap.add_argument("--healthy", type=int, default=64)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="stalls_bench.")
    sim = None
    try:
        dns_port = dns_server()
        sim, port = start_http(work)
        follow_ups(build, work, dns_port, port, args.silent, args.healthy)
        silent_hosts(build, work, dns_port, port, 50, 10, 5)
    finally:
        if sim is not None:
            sim.kill()
            sim.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
