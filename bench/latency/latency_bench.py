#!/usr/bin/env python3
"""Latency-bound benchmark: crawler and curl against a server that answers late.

    python3 bench/latency/latency_bench.py [--build DIR] [--latency MS,...] [--pages N]
                                           [--seconds S] [--threads N,...] [--rounds N]

A loopback HTTP/1.1 server (keep-alive) answers every request with an
8 KB page after LATENCY milliseconds (200 and 1000 by default). The crawler
(2 download threads = 64 slots by default, records to a file, dispatcher_sim
as the dispatcher) and curl --parallel --parallel-max 64 fetch N URLs
(default: S seconds' worth at each one's slot bound, slots/latency; S is
20 unless --seconds says otherwise). Printed per
latency and run: pages/s against the bound, whole-process CPU per 1,000
pages, peak RSS and RSS per slot; the target: crawler >= 90 % of the bound.
The crawler's share is given over the whole run (from its start to its last
record) and over the middle 80 % of its records (steady state: start-up,
the first dispatcher pulls and the last stragglers left out).

--threads 2,64 also runs the crawler with 64 download threads (2,048 slots)
and prints, for each count beyond the first, the share of its bound (targets:
at least 90 % over the whole run, 97 % over the middle 80 %) and its CPU per
page against the first count's, taken within the same round (target: at most
1.2x). Beside the whole-run share stands what a perfect schedule would reach
(every slot refilled at once, no start-up): the ramp-up and the last answers
keep even that near 90 % with 20 s of work at 3 s +- 1 s, about 96 % with
60 s (--seconds 60). --rounds N repeats every run N times
in turn, printing the median and range, since other work on the machine makes
single runs noisy. The server is build/bin/delay_server (C++, one epoll
thread); --server-processes N runs the asyncio server instead, in N
processes sharing the port. --spread MS varies each answer's delay evenly
by up to MS either way. Nothing leaves loopback.
"""

import argparse
import asyncio
import heapq
import os
import random
import shutil
import subprocess
import sys
import tempfile
import multiprocessing

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fetch"))
import fetch_bench as fb  # noqa: E402

SLOTS_PER_THREAD = 32
CURL_SLOTS = 64
TARGET_SHARE = 0.90
# Many slots: the whole run (start-up included) and the middle 80 % of the
# records (steady state).
TARGET_SHARE_MANY = 0.90
TARGET_STEADY_MANY = 0.97
TARGET_CPU_MANY = 1.2
SECONDS_OF_WORK = 20
KIB = 1024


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
        server = await asyncio.start_server(client, "127.0.0.1", port, backlog=4096,
                                            reuse_port=True)
        ready.release()
        async with server:
            await server.serve_forever()

    asyncio.run(main())


def start_native_server(build, work, latency_ms, body, spread_ms):
    """build/bin/delay_server: one epoll thread, a few per cent of a core at
    8,192 transfers, where the Python servers took most of one."""
    path = os.path.join(work, "body.html")
    with open(path, "wb") as fp:
        fp.write(body)
    proc = subprocess.Popen([os.path.join(build, "bin", "delay_server"), "--body-file", path,
                             "--latency-ms", str(latency_ms), "--spread-ms", str(spread_ms)],
                            stdout=subprocess.PIPE)
    port = int(proc.stdout.readline())
    return port, proc


def start_server(latency_ms, body, processes, spread_ms=0):
    """`processes` server processes on one port (SO_REUSEPORT): one Python
    process serves about 3,000 requests/s on this machine's cores, short of
    the 4,096/s that 8,192 transfers at 2 s need, and the benchmark's own
    polling must not share its interpreter lock."""
    port = fb.free_port()
    ready = multiprocessing.Semaphore(0)
    for _ in range(processes):
        multiprocessing.Process(target=serve, args=(port, latency_ms / 1e3, body, ready,
                                                    spread_ms / 1e3), daemon=True).start()
    for _ in range(processes):
        ready.acquire(timeout=10)
    return port


def ideal_share(slots, pages, latency_ms, spread_ms):
    """The whole-run share of the bound a perfect crawler would reach (no
    start-up, every slot refilled at once): the pages handed to the slots in
    turn, each taking the server's time (seeded, as the server draws it).
    The ramp-up and the last answers keep it below 100 %: with 20 s of work
    at 3 s +- 1 s it is about 89 %."""
    rng = random.Random(1)
    free = [0.0] * slots
    heapq.heapify(free)
    for _ in range(pages):
        t = heapq.heappop(free)
        wait = latency_ms + (rng.uniform(-spread_ms, spread_ms) if spread_ms else 0)
        heapq.heappush(free, t + wait / 1e3)
    return pages / max(free) / (slots / (latency_ms / 1e3))


def steady_share(r, pages, bound):
    rate = fb.middle_rate(r.progress, pages)
    return rate / bound if rate else 0.0


def print_run(latency_ms, name, slots, pages, r):
    bound = slots / (latency_ms / 1e3)
    pps = pages / r.elapsed
    steady = (" (middle 80 %%: %5.1f %%)" % (100 * steady_share(r, pages, bound))
              if r.progress else "")
    print("latency %5d ms  %-10s %6d pages %7.2f s %8.1f pages/s = %5.1f %% of %.0f%s"
          "  %6.1f ms CPU/1000  %7.1f MiB = %5.1f KiB/slot  %s" % (
              latency_ms, name, pages, r.elapsed, pps, 100 * pps / bound, bound, steady,
              r.cpu / pages * 1e6, r.rss / fb.MIB, r.rss / KIB / slots, r.checked))
    sys.stdout.flush()


def measure(build, work, latency_ms, amount, threads, rounds, processes, spread_ms):
    """Runs curl and the crawler with each thread count, rounds times; returns
    per round {thread count: (Result, pages)}."""
    body = fb.page_body(8192)
    native = None
    if processes == 0:
        port, native = start_native_server(build, work, latency_ms, body, spread_ms)
    else:
        port = start_server(latency_ms, body, processes, spread_ms)
    try:
        return measure_on(build, work, latency_ms, amount, threads, rounds, port, body)
    finally:
        if native:
            native.kill()
            native.wait()


def page_count(amount, slots, latency_ms):
    """`amount` is (pages, seconds): the pages asked for, or else the
    seconds of work at the slot bound."""
    pages, seconds = amount
    return pages or int(seconds * slots / (latency_ms / 1e3))


def measure_on(build, work, latency_ms, amount, threads, rounds, port, body):
    runs = []
    for number in range(rounds):
        sub = os.path.join(work, "l%d-r%d" % (latency_ms, number))
        os.makedirs(sub)
        count = page_count(amount, CURL_SLOTS, latency_ms)
        urls = ["http://127.0.0.1:%d/p/%d.html" % (port, i) for i in range(count)]
        print_run(latency_ms, "curl", CURL_SLOTS, count, fb.run_curl(urls, sub))
        found = {}
        for n in threads:
            slots = n * SLOTS_PER_THREAD
            count = page_count(amount, slots, latency_ms)
            urls = ["http://127.0.0.1:%d/t%d/%d.html" % (port, n, i) for i in range(count)]
            r = fb.run_crawler(os.path.abspath(build), urls, sub, body, n)
            print_run(latency_ms, "crawler%d" % n, slots, count, r)
            print("  CPU per thread role (s): %s; dispatcher_sim %.1f s" % (
                fb.role_text(r.roles, 1, "s"), r.dispatcher_cpu))
            found[n] = (r, count)
        runs.append(found)
    return runs


def report(latency_ms, threads, runs, spread_ms):
    """Share of the slot bound and CPU per page against the first thread
    count's, median [range] over the rounds."""
    first = threads[0]
    for n in threads:
        slots = n * SLOTS_PER_THREAD
        bound = slots / (latency_ms / 1e3)
        shares = [run[n][1] / run[n][0].elapsed / bound for run in runs]
        steady = [steady_share(run[n][0], run[n][1], bound) for run in runs]
        ideal = ideal_share(slots, runs[0][n][1], latency_ms, spread_ms)
        target = TARGET_SHARE if n == first else TARGET_SHARE_MANY
        steady_target = TARGET_SHARE if n == first else TARGET_STEADY_MANY
        line = ("  crawler%-3d %5d slots: whole run %s of the bound (target >= %.0f %%: %s; "
                "a perfect schedule: %.1f %%), middle 80 %% %s (target >= %.0f %%: %s)" % (
                    n, slots, fb.spread([100 * v for v in shares], "%.1f %%"), 100 * target,
                    fb.verdict(fb.median(shares), target, True), 100 * ideal,
                    fb.spread([100 * v for v in steady], "%.1f %%"), 100 * steady_target,
                    fb.verdict(fb.median(steady), steady_target, True)))
        line += ", RSS per slot %s KiB" % fb.spread(
            [run[n][0].rss / KIB / slots for run in runs], "%.1f")
        if n != first:
            ratios = [(run[n][0].cpu / run[n][1]) / (run[first][0].cpu / run[first][1])
                      for run in runs]
            line += ", CPU per page %s of crawler%d's (target <= %.1fx: %s)" % (
                fb.spread(ratios, "%.2fx"), first, TARGET_CPU_MANY,
                fb.verdict(fb.median(ratios), TARGET_CPU_MANY, False))
        print(line)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0], epilog=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--latency", default="200,1000", help="milliseconds, comma-separated")
    ap.add_argument("--pages", type=int, default=0)
    ap.add_argument("--seconds", type=float, default=SECONDS_OF_WORK,
                    help="seconds of work at each run's slot bound, when --pages is not given")
    ap.add_argument("--threads", default="2", help="download thread counts, comma-separated")
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--server-processes", type=int, default=0,
                    help="Python server processes sharing the port; 0 (the default): "
                         "build/bin/delay_server, one epoll thread in C++")
    ap.add_argument("--spread", type=int, default=0,
                    help="milliseconds: answers take latency +- spread, evenly drawn")
    args = ap.parse_args()
    threads = [int(x) for x in args.threads.split(",")]
    work = tempfile.mkdtemp(prefix="latency_bench.")
    os.chmod(work, 0o755)
    try:
        for ms in [int(x) for x in args.latency.split(",")]:
            runs = measure(args.build, work, ms, (args.pages, args.seconds), threads, args.rounds,
                           args.server_processes, args.spread)
            print("latency %d ms, median [range] over %d rounds:" % (ms, args.rounds))
            report(ms, threads, runs, args.spread)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
