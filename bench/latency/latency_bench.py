#!/usr/bin/env python3
"""Latency-bound benchmark: crawler and curl against a server that answers late.

    python3 bench/latency/latency_bench.py [--build DIR] [--latency MS,...] [--pages N]

A loopback asyncio HTTP/1.1 server (keep-alive) answers every request with an
8 KB page after LATENCY milliseconds (200 and 1000 by default). The crawler
(2 download threads = 64 slots, records to a file, dispatcher_sim as the
dispatcher) and curl --parallel --parallel-max 64 fetch the same N URLs
(default: 20 seconds' worth at 64/latency). Printed per latency: pages/s of
each against the bound 64/latency, and the target (crawler >= 90 % of it).
Nothing leaves loopback.
"""

import argparse
import asyncio
import os
import random
import shutil
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fetch"))
import fetch_bench as fb  # noqa: E402

SLOTS = 64
TARGET_SHARE = 0.90
SECONDS_OF_WORK = 20


def serve(port, latency, body, ready, spread=0.0):
    """Answers every request after `latency` seconds, or with `spread` after a
    time drawn evenly from latency - spread to latency + spread (the mean
    stays `latency`), as the answers of real servers vary."""
    rng = random.Random(port)
    head = ("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
            "Connection: keep-alive\r\n\r\n" % len(body)).encode()

    async def client(reader, writer):
        try:
            while True:
                request = await reader.readuntil(b"\r\n\r\n")
                if not request:
                    break
                await asyncio.sleep(latency + rng.uniform(-spread, spread) if spread else latency)
                writer.write(head + body)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
            pass
        writer.close()

    async def main():
        server = await asyncio.start_server(client, "127.0.0.1", port, backlog=1024)
        ready.set()
        async with server:
            await server.serve_forever()

    asyncio.run(main())


def measure(build, work, latency_ms, pages):
    port = fb.free_port()
    body = fb.page_body(8192)
    ready = threading.Event()
    threading.Thread(target=serve, args=(port, latency_ms / 1e3, body, ready), daemon=True).start()
    ready.wait(10)
    urls = ["http://127.0.0.1:%d/p/%d.html" % (port, i) for i in range(pages)]
    sub = os.path.join(work, "l%d" % latency_ms)
    os.makedirs(sub)
    curl = fb.run_curl(urls, sub)
    crawler = fb.run_crawler(os.path.abspath(build), urls, sub, body, fb.CRAWLER_THREADS)
    bound = SLOTS / (latency_ms / 1e3)
    for name, r in (("curl", curl), ("crawler", crawler)):
        pps = pages / r.elapsed
        print("latency %5d ms  %-8s %6d pages %7.2f s %8.1f pages/s = %5.1f %% of %.0f  %s" % (
            latency_ms, name, pages, r.elapsed, pps, 100 * pps / bound, bound, r.checked))
    share = pages / crawler.elapsed / bound
    print("  target crawler >= %.0f %% of %d/latency: %s" % (
        100 * TARGET_SHARE, SLOTS, fb.verdict(share, TARGET_SHARE, True)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0], epilog=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--latency", default="200,1000", help="milliseconds, comma-separated")
    ap.add_argument("--pages", type=int, default=0)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="latency_bench.")
    os.chmod(work, 0o755)
    try:
        for ms in [int(x) for x in args.latency.split(",")]:
            pages = args.pages or int(SECONDS_OF_WORK * SLOTS / (ms / 1e3))
            measure(args.build, work, ms, pages)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
