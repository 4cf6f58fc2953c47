#!/usr/bin/env python3
"""HTTPS benchmark: the crawler and curl over HTTP/1.1 and HTTP/2 on one loopback nginx.

    python3 bench/fetch/tls_bench.py [--build DIR] [--pages N] [--size BYTES]
                                     [--rounds N] [--keep]

nginx serves PAGES pages of SIZE bytes (10,000 of 8 KB by default) over TLS
with HTTP/2 offered by ALPN, under a self-signed certificate made here with
the openssl command. The same URL list is fetched by
  - crawler-h1: 2 download threads, `http_version = 1.1` (the default),
    records to a file, every page checked against the one served;
  - crawler-h2: the same with `http_version = 2`;
  - curl-h1: curl --parallel --parallel-max 64 --http1.1, pages to /dev/null;
  - curl-h2: the same with --http2 (streams multiplexed on few connections).
Certificate checks are off for every tool, as the crawler's default is.
The tools run in turn, ROUNDS times (3 by default), the order rotated each
round. Printed per round: pages/s, whole-process CPU (user + sys) per 1,000
pages, peak RSS and the ratios to curl-h1; then each tool's median pages/s
and CPU per 1,000 pages over the rounds, and the crawler's HTTP/2 against its
HTTP/1.1 and against curl's HTTP/2. Nothing leaves loopback.
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fetch_bench as fb  # noqa: E402

TOOLS = ("crawler-h1", "crawler-h2", "curl-h1", "curl-h2")
ROUNDS = 3
HTTP2_EDIT = [("http_version = 1.1", "http_version = 2")]


def make_certificate(work):
    key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                    "/CN=127.0.0.1", "-days", "2", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key, cert


def tls_server(port, docroot, key, cert):
    # "listen ... http2" is the form Debian 12's nginx (1.22) knows; later
    # releases take it with a warning.
    return ("server { listen 127.0.0.1:%d ssl http2; root %s; ssl_certificate %s; "
            "ssl_certificate_key %s; ssl_session_cache shared:tls:10m; }"
            % (port, docroot, cert, key))


def report_medians(rounds, pages):
    print("medians over %d rounds [range]:" % len(rounds))
    for name in TOOLS:
        pps = [pages / r[name].elapsed for r in rounds]
        cpu = [r[name].cpu / pages * 1e6 for r in rounds]
        print("  %-11s pages/s %-22s cpu ms/1000 %s" % (
            name, fb.spread(pps, "%.0f"), fb.spread(cpu, "%.1f")))
    for a, b in (("crawler-h2", "crawler-h1"), ("crawler-h2", "curl-h2"),
                 ("crawler-h1", "curl-h1")):
        cpu = [r[a].cpu / r[b].cpu for r in rounds]
        pps = [r[b].elapsed / r[a].elapsed for r in rounds]
        print("  %s / %s: cpu per page %s, pages/s %s" % (
            a, b, fb.spread(cpu, "%.2fx"), fb.spread(pps, "%.2fx")))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0], epilog=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build", help="build directory holding bin/")
    ap.add_argument("--pages", type=int, default=10000)
    ap.add_argument("--size", type=int, default=8192)
    ap.add_argument("--rounds", type=int, default=ROUNDS)
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    for binary in ("crawler", "dispatcher_sim"):
        if not os.path.exists(os.path.join(build, "bin", binary)):
            sys.exit("%s/bin/%s is missing: build the crawler and dispatcher_sim targets"
                     % (build, binary))
    fb.ensure_packages([p for p in fb.PACKAGES if p[0] in ("nginx", "time")])
    work = tempfile.mkdtemp(prefix="tls_bench.")
    os.chmod(work, 0o755)
    nginx = None
    try:
        docroot = os.path.join(work, "www")
        body = fb.page_body(args.size)
        fb.make_site(docroot, args.pages, body)
        port = fb.free_port()
        key, cert = make_certificate(work)
        nginx = fb.start_nginx(work, docroot, port, tls_server(port, docroot, key, cert))
        urls = ["https://127.0.0.1:%d/p/%d.html" % (port, i) for i in range(args.pages)]
        threads = fb.CRAWLER_THREADS
        runners = {
            "crawler-h1": lambda w: fb.run_crawler(build, urls, w, body, threads, name="h1"),
            "crawler-h2": lambda w: fb.run_crawler(build, urls, w, body, threads,
                                                   edits=HTTP2_EDIT, name="h2"),
            "curl-h1": lambda w: fb.run_curl(urls, w, ["-k", "--http1.1"], name="curl-h1"),
            "curl-h2": lambda w: fb.run_curl(urls, w, ["-k", "--http2"], name="curl-h2"),
        }
        rounds = []
        for number in range(args.rounds):
            folder = os.path.join(work, "round%d" % number)
            os.makedirs(folder)
            order = TOOLS[number % len(TOOLS):] + TOOLS[:number % len(TOOLS)]
            results = {name: runners[name](folder) for name in order}
            print("round %d of %d (\"curl\" is curl-h1):" % (number + 1, args.rounds))
            table = {("curl" if n == "curl-h1" else n): results[n] for n in TOOLS}
            fb.report_table(table, args.pages)
            sys.stdout.flush()
            rounds.append(results)
        report_medians(rounds, args.pages)
    finally:
        fb.finish(nginx, work, args.keep)


if __name__ == "__main__":
    main()
