#!/usr/bin/env python3
"""Fuzzes the record tool (tools/records) with hostile record files.

    records_fuzz.py CORPUS_DIR [--iterations N] [--seed S] [--seconds T]

Each file of the corpus, and N mutations of them (bytes flipped, cut,
repeated, spliced; a fixed seed, so a run can be repeated), is read in every
mode of the tool: printing, --stats, --warc and --pages-dir. The tool must
end every run with status 0 or 1 (a damaged record counted), never with an
exception, and within T seconds per run. A failing input is written next to
the corpus as crash-N.rec. In CI the corpus and 200 mutations are replayed.
"""

import argparse
import contextlib
import io
import os
import random
import signal
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "records"))
import records  # noqa: E402


class TimedOut(Exception):
    pass


def on_alarm(signum, frame):
    raise TimedOut()


def mutate(rng, data, corpus):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(5)
        at = rng.randrange(len(data) + 1)
        if kind == 0 and data:
            data[min(at, len(data) - 1)] = rng.randrange(256)
        elif kind == 1:
            del data[at:at + rng.randint(1, 64)]
        elif kind == 2:
            data[at:at] = data[at:at + rng.randint(1, 64)] * rng.randint(1, 8)
        elif kind == 3:
            other = rng.choice(corpus)
            start = rng.randrange(len(other) + 1)
            data[at:at] = other[start:start + rng.randint(1, 256)]
        else:
            data[at:at] = rng.choice([b"\\ud800", b"\\u0000", b"1e400", b"[[[[", b"\t", b"\n",
                                      b"charset=undefined", b"-99999999999999999999"])
    return bytes(data)


def run_modes(path, work, seconds):
    """The tool's status in each mode; raises whatever escapes it."""
    modes = [[], ["--stats"], ["--warc", os.path.join(work, "out.warc")],
             ["--pages-dir", os.path.join(work, "pages")]]
    for mode in modes:
        out = io.TextIOWrapper(io.BytesIO(), encoding="utf-8")
        err = io.StringIO()
        signal.alarm(seconds)
        try:
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                status = records.main(mode + [path])
        finally:
            signal.alarm(0)
        if status not in (0, 1):
            raise AssertionError("status %r in mode %s" % (status, mode))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("corpus")
    ap.add_argument("--iterations", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--seconds", type=int, default=30)
    args = ap.parse_args()
    signal.signal(signal.SIGALRM, on_alarm)
    names = sorted(n for n in os.listdir(args.corpus) if not n.startswith("crash-"))
    corpus = []
    for name in names:
        with open(os.path.join(args.corpus, name), "rb") as fp:
            corpus.append(fp.read())
    rng = random.Random(args.seed)
    inputs = list(corpus) + [mutate(rng, rng.choice(corpus), corpus)
                             for _ in range(args.iterations)]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "input.rec")
        for number, data in enumerate(inputs):
            with open(path, "wb") as fp:
                fp.write(data)
            try:
                run_modes(path, work, args.seconds)
            except (Exception, TimedOut) as e:  # every escape is a finding
                failures += 1
                crash = os.path.join(args.corpus, "crash-%d.rec" % number)
                with open(crash, "wb") as fp:
                    fp.write(data)
                print("input %d: %r (kept as %s)" % (number, e, crash), file=sys.stderr)
    print("records fuzz: %d inputs, %d failures" % (len(inputs), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
