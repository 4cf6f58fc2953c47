#!/usr/bin/env python3
"""Soak benchmark: does the crawler's memory stay flat over many hosts?

    python3 bench/soak/soak_bench.py [--build DIR] [--urls N] [--hosts H] [--overcap M]

One crawler (2 download threads, dispatcher_sim as the dispatcher, records to
a file) fetches N URLs (1,000,000 by default) spread over H distinct host
names (100,000), each pinned to 127.0.0.1 by the dispatcher, from one
loopback nginx that serves any host name; its RSS is read when 20 % and when
all of the records are written (target: the second within 2 % of the first;
"all" stops 192 records short, before the intake has asked for any of the
pages that follow).
Then M URLs (500) of a page larger than the byte cap follow, and the RSS
after them is compared with the RSS before them (target: within 20 MiB).
Nothing leaves loopback.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fetch"))
import fetch_bench as fb  # noqa: E402

PAGE_BYTES = 2048
# Above the sample configuration's download_max_length (1.5 MiB).
OVERCAP_BYTES = 3 * 1024 * 1024
TARGET_GROWTH = 0.02
TARGET_OVERCAP = 20 * fb.MIB
SETTLE_SECONDS = 2
LOOKAHEAD = 2 * 96


def rss(pid):
    with open("/proc/%d/status" % pid) as fp:
        for line in fp:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0], epilog=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--urls", type=int, default=1000000)
    ap.add_argument("--hosts", type=int, default=100000)
    ap.add_argument("--overcap", type=int, default=500)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="soak_bench.")
    os.chmod(work, 0o755)
    nginx = None
    try:
        docroot = os.path.join(work, "www")
        fb.make_site(docroot, 1, fb.page_body(PAGE_BYTES))
        with open(os.path.join(docroot, "p", "big.html"), "wb") as fp:
            fp.write(fb.page_body(OVERCAP_BYTES))
        port = fb.free_port()
        nginx = fb.start_nginx(work, docroot, port)
        urls = ["http://h%d.soak.test:%d/p/0.html?%d" % (i % args.hosts, port, i)
                for i in range(args.urls)]
        urls += ["http://big.soak.test:%d/p/big.html?%d" % (port, i) for i in range(args.overcap)]
        dispatcher, dport, _ = fb.start_dispatcher(build, urls, work)
        ini = fb.crawler_config(work, dport, fb.CRAWLER_THREADS)
        crawler, run = fb.launch_crawler(build, ini, work)
        lines = fb.LineCounter(os.path.join(run, "logs", "records.log"))
        marks = {}
        start = time.time()
        try:
            # The intake asks ahead for up to 1.5 x slots, so the last mark
            # before the over-cap pages stops that many records short.
            for name, count in (("20%", args.urls // 5), ("100%", args.urls - LOOKAHEAD),
                                ("over-cap", args.urls + args.overcap)):
                if not fb.wait_for(lambda: lines() >= count or crawler.poll() is not None,
                                   fb.FINISH_TIMEOUT * 4):
                    sys.exit("the crawler did not reach %s of the URLs" % name)
                if crawler.poll() is not None:
                    sys.exit("crawler exited with %d" % crawler.returncode)
                if name != "20%":
                    time.sleep(SETTLE_SECONDS)
                marks[name] = (rss(crawler.pid), time.time() - start)
        finally:
            fb.stop(crawler)
            fb.stop(dispatcher)
        for name, (value, at) in marks.items():
            print("RSS at %-8s %8.1f MiB  (%.0f s)" % (name, value / fb.MIB, at))
        growth = marks["100%"][0] / marks["20%"][0] - 1
        print("growth from 20%% to 100%% of %d URLs over %d hosts: %+.2f %% (target <= %.0f %%): %s"
              % (args.urls, args.hosts, 100 * growth, 100 * TARGET_GROWTH,
                 fb.verdict(-growth, -TARGET_GROWTH, True)))
        over = marks["over-cap"][0] - marks["100%"][0]
        print("after %d over-cap pages: %+.1f MiB (target within %.0f MiB): %s" % (
            args.overcap, over / fb.MIB, TARGET_OVERCAP / fb.MIB,
            fb.verdict(-abs(over), -TARGET_OVERCAP, True)))
    finally:
        if nginx is not None:
            nginx.terminate()
            nginx.wait(fb.STOP_TIMEOUT)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
