#!/usr/bin/env python3
"""Stalls benchmark: follow-ups to hosts whose DNS server never answers,
mixed with healthy slow pages.

    python3 bench/stalls/stalls_bench.py [--build DIR] [--silent N] [--healthy N]

The crawler (2 download threads) asks a loopback UDP DNS server that never
answers. tools/http_sim serves N redirects (32 by default) to distinct hosts
only that server could resolve, and M healthy pages (64) that answer after
2 s; all URLs come with their address from dispatcher_sim, so only the
redirect targets need resolving. Printed: the healthy pages' largest and
median dltimecost (target: under 2.5 s) and how many redirect records ended
with no address while they were measured. Nothing leaves loopback.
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


def silent_dns():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))

    def drop():
        while True:
            sock.recvfrom(4096)

    threading.Thread(target=drop, daemon=True).start()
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
        dns_port = silent_dns()
        sim, port = start_http(work)
        urls = ["http://jump%d.test:%d/j%d?status=302&header=Location:http://silent%d.test/x" %
                (i, port, i, i) for i in range(args.silent)]
        healthy = ["http://page%d.test:%d/p%d?delay=%d&body=ok" % (i, port, i, HEALTHY_DELAY)
                   for i in range(args.healthy)]
        mixed = [u for pair in zip(urls, healthy[:len(urls)]) for u in pair] + healthy[len(urls):]
        dispatcher, dport, _ = fb.start_dispatcher(build, mixed, work)
        ini = fb.crawler_config(work, dport, fb.CRAWLER_THREADS)
        with open(ini) as fp:
            text = fb.substitute(fp.read(), "dns_port = 53",
                                 "dns_port = %d\ndns_server = 127.0.0.1" % dns_port)
        with open(ini, "w") as fp:
            fp.write(text)
        run = os.path.join(work, "run")
        os.makedirs(run)
        crawler = subprocess.Popen([os.path.join(build, "bin", "crawler"), "-c", ini], cwd=run,
                                   env=dict(os.environ, vorn_pid_dir=work),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        path = os.path.join(run, "logs", "records.log")
        try:
            fb.wait_for(lambda: sum("/p" in r[1] for r in records(path)) >= len(healthy),
                        WAIT_SECONDS)
            got = records(path)
        finally:
            fb.stop(crawler)
            fb.stop(dispatcher)
        costs = [r[2] for r in got if "/p" in r[1]]
        jumps = [r for r in got if "/j" in r[1]]
        if not costs:
            sys.exit("no healthy record was written")
        print("healthy pages %d/%d: dltimecost max %.2f s, median %.2f s (target max < %.1f s):"
              " %s" % (len(costs), len(healthy), max(costs), statistics.median(costs),
                       TARGET_SECONDS, fb.verdict(-max(costs), -TARGET_SECONDS, True)))
        print("redirects to silent hosts: %d of %d records written meanwhile (errno %s)" % (
            len(jumps), len(urls), sorted({r[0] for r in jumps})))
    finally:
        if sim is not None:
            sim.kill()
            sim.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
