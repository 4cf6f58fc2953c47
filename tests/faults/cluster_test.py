#!/usr/bin/env python3
"""A short cluster on loopback, built crawler and tools: four crawler
processes (one download thread each, own working folder and source address),
three dispatchers handing out slices of one URL list, two log servers,
dnsmasq answering every host, a latency-bound HTTP server. Within about a
minute: a dispatcher is killed and restarted, one is stopped (SIGSTOP) for
longer than the dispatcher time-out and resumed, a log server is killed for
15 s, a crawler is drained with SIGTERM and another killed. Every URL handed
out must end with exactly one record or be explained by one of those events,
and no record may carry errno -4.

    python3 tests/faults/cluster_test.py BUILD_DIR
"""

import os
import shutil
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "bench", "cluster"))
import cluster_bench as cb  # noqa: E402

BUILD = "build"
LATENCY = 0.5
HOSTS = 100
WORK_SECONDS = 40
EVENTS = [
    (2, "dispatcher 0 killed"),
    (4, "dispatcher 0 restarted"),
    (6, "dispatcher 1 stopped (SIGSTOP)"),
    (19, "dispatcher 1 resumed"),  # after its calls' 10 s time-out
    (20, "log server 0 killed"),
    (35, "log server 0 restarted"),
    (37, "crawler 2 drained (SIGTERM)"),
    (39, "crawler 3 killed"),
]


class ClusterTest(unittest.TestCase):
    def test_every_url_is_recorded_once_or_explained_by_an_event(self):
        work = tempfile.mkdtemp(prefix="cluster_test.")
        os.chmod(work, 0o755)
        cluster = cb.Cluster(BUILD, work, HOSTS, LATENCY)
        try:
            counts = cb.Events(cluster, WORK_SECONDS, EVENTS).run(verbose=False)
        finally:
            cluster.close()
            shutil.rmtree(work, ignore_errors=True)
        self.assertEqual(0, counts["minus_four"], counts)
        self.assertEqual(0, counts["duplicated"], counts)
        self.assertEqual(0, counts["unexplained"], counts)
        self.assertGreater(counts["recorded"], 0, counts)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        BUILD = sys.argv.pop(1)
    unittest.main()
