#!/usr/bin/env python3
"""The run command's summary (tools/sample_site/summary.py) on the files a
run leaves, as scripts/run.sh calls it."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from records_test import page_record  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SUMMARY = os.path.join(TOP, "tools", "sample_site", "summary.py")
PAGE = "<html><title>Front page</title></html>".encode("utf-8")


def emit_line(errno):
    return "x\temit\tlog\tstage:download_end\terrno:%d" % errno


class SummaryTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, lines):
        with open(os.path.join(self.dir.name, name), "w", encoding="utf-8") as fp:
            fp.write("\n".join(lines) + "\n")

    def summary(self, *args):
        done = subprocess.run([sys.executable, SUMMARY] + list(args), capture_output=True,
                              timeout=60)
        return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")

    def test_records_counts_and_feedback_of_a_run(self):
        self.write("search.download.scribe.log", [
            page_record("http://a.test/", PAGE),
            page_record("http://a.test/missing", b"", errno=-1, httpcode=404),
            page_record("http://a.test/cut", PAGE)[:90],
        ])
        self.write("audit.log", [emit_line(0), emit_line(-1)])
        self.write("dispatcher.log", [
            '{"call": "FetchUrls"}',
            '{"call": "NotfiyDownloadFinish", "hosts_count": {"a.test": 2}}',
        ])
        self.write("klog_missed_20261213.log", ["Missed logs: 0 | Success logs: 3"])
        code, out, err = self.summary(self.dir.name, "2")
        self.assertEqual(code, 0, err)
        self.assertIn("URLs in the URL file: 2, finished: 2", out)
        self.assertIn("errno counts: -1: 1, 0: 1", out)
        self.assertIn("received by log_server: 2, damaged: 1 (socket appender: 3 sent, 0 lost)",
                      out)
        self.assertIn("title: Front page", out)
        self.assertIn("reported finished, per host: a.test 2", out)
        code, out, _ = self.summary("--fed-back", self.dir.name)
        self.assertEqual((code, out.strip()), (0, "2"))


if __name__ == "__main__":
    unittest.main()
