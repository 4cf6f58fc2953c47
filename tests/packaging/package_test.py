#!/usr/bin/env python3
"""Builds the Debian package from the build tree, installs it on this machine,
runs the installed crawler as its service account in the service's working
directory against the installed simulators on loopback (no systemd needed),
and purges the package again.

    package_test.py --build BUILD_DIR

Needs root and dpkg; exits 77 (skipped) without them, and also when a
package named crawler is already installed, which it leaves alone."""

import argparse
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

SKIP = 77
PACKAGE = "crawler"
CRAWLER = "/usr/sbin/crawler"
DISPATCHER_SIM = "/usr/bin/dispatcher_sim"
HTTP_SIM = "/usr/bin/http_sim"
RECORD_TOOL = "/usr/bin/crawler_records"
UNIT = "/lib/systemd/system/crawler.service"
LOGROTATE = "/etc/logrotate.d/crawler"
DOC_DIR = "/usr/share/doc/crawler"
STATE_DIR = "/var/lib/crawler"
WORK_DIR = STATE_DIR + "/run"
GRACE_SECONDS = 180
METRICS_URL = "http://127.0.0.1:9464/metrics"
PAGES = {
    "/one.html": {"body": "<html><title>one</title></html>"},
    "/two.html": {"body": "<html><title>two</title></html>"},
    "/gone.html": {"status": 404, "body": "gone"},
}
ARGS = None


def run(cmd, timeout=300, **kw):
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, **kw)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(cmd), done.returncode,
                                                         done.stdout, done.stderr))
    return done.stdout


def installed(name):
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", name], capture_output=True,
                          text=True)
    return done.returncode == 0 and "install ok installed" in done.stdout


def wait_for(what, check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as fp:
            return fp.read()
    except FileNotFoundError:
        return ""


def unit_settings(text):
    """{key: [values]} of the unit file's settings."""
    settings = {}
    for line in text.splitlines():
        m = re.match(r"^(\w+)=(.*)$", line.strip())
        if m:
            settings.setdefault(m.group(1), []).append(m.group(2))
    return settings


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="crawler-package-")
        os.chmod(cls.tmp, 0o755)
        run(["cpack", "-G", "DEB", "-B", cls.tmp, "--config",
             os.path.join(ARGS.build, "CPackConfig.cmake")])
        cls.deb = glob.glob(os.path.join(cls.tmp, "%s_*.deb" % PACKAGE))[0]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        try:
            run(["apt-get", "install", "-y", "-q", "--no-install-recommends", cls.deb], env=env)
        except Exception:
            cls.purge()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.purge()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def purge(cls):
        subprocess.run(["dpkg", "--purge", PACKAGE], capture_output=True, timeout=120)

    def setUp(self):
        self.children = []

    def tearDown(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
            child.wait(timeout=10)

    def start(self, cmd, name, **kw):
        with open(os.path.join(self.tmp, name + ".out"), "w") as out:
            child = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, **kw)
        self.children.append(child)
        return child

    def test_1_unit_runs_the_installed_crawler_with_least_privilege(self):
        unit = unit_settings(read(UNIT))
        self.assertEqual(unit["ExecStart"], [CRAWLER + " -c /etc/crawler/crawler.ini"])
        self.assertEqual(unit["ExecStartPre"], [CRAWLER + " -t -c /etc/crawler/crawler.ini"])
        self.assertEqual(unit["Type"], ["notify"])
        self.assertEqual(unit["NotifyAccess"], ["main"])
        self.assertGreater(int(unit["WatchdogSec"][0]), 2)
        self.assertGreater(int(unit["TimeoutStopSec"][0]), GRACE_SECONDS)
        self.assertEqual(unit["Restart"], ["on-failure"])
        self.assertEqual(unit["WorkingDirectory"], [WORK_DIR])
        self.assertIn("vorn_pid_dir=/run/" + unit["RuntimeDirectory"][0], unit["Environment"])
        self.assertEqual(unit["User"], ["crawler"])
        for key, value in (("NoNewPrivileges", "yes"), ("ProtectSystem", "strict"),
                           ("CapabilityBoundingSet", ""), ("PrivateTmp", "yes")):
            self.assertEqual(unit[key], [value], key)
        if shutil.which("systemd-analyze"):
            run(["systemd-analyze", "verify", UNIT])
        run(["getent", "passwd", "crawler"])
        self.assertEqual(os.path.realpath(STATE_DIR + "/config"), "/etc/crawler")
        rotate = read(LOGROTATE)
        for name in ("crawler.log", "records.log"):
            self.assertIn(os.path.join(WORK_DIR, "logs", name), rotate)
        self.assertIn("--signal=SIGUSR1", rotate)
        self.assertIn(LOGROTATE, read("/var/lib/dpkg/info/%s.conffiles" % PACKAGE))
        for path in (CRAWLER, DISPATCHER_SIM, HTTP_SIM, RECORD_TOOL, "/etc/crawler/klog.conf",
                     DOC_DIR + "/copyright", DOC_DIR + "/changelog.gz"):
            self.assertTrue(os.path.exists(path), path)
        self.assertIn("Upstream-Name: crawler", read(DOC_DIR + "/copyright"))
        if shutil.which("man"):
            for page, title in (("8 crawler", "CRAWLER(8)"),
                                ("1 crawler_records", "CRAWLER_RECORDS(1)")):
                text = run(["man", "-P", "cat"] + page.split(), env=dict(os.environ, MANWIDTH="80"))
                self.assertIn(title, text)
        self.assertIn("openssl", run(["dpkg-query", "-W", "-f=${Recommends}", PACKAGE]))
        depends = run(["dpkg-query", "-W", "-f=${Depends}", PACKAGE])
        for library in ("libcurl", "liblog4cplus", "libthrift", "libprotobuf", "libssl"):
            self.assertIn(library, depends)

    def test_2_installed_crawler_crawls_and_drains(self):
        routes = os.path.join(self.tmp, "routes.json")
        with open(routes, "w") as fp:
            json.dump(PAGES, fp)
        ready = os.path.join(self.tmp, "http.ready")
        self.start([HTTP_SIM, "--http", "0", "--routes", routes, "--ready-file", ready],
                   "http_sim")
        port = wait_for("http_sim", lambda: read(ready).strip(), 20)
        port = json.loads(port)["http"]
        urls = os.path.join(self.tmp, "urls.txt")
        with open(urls, "w") as fp:
            fp.writelines("http://127.0.0.1:%d%s\n" % (port, p) for p in sorted(PAGES))
        port_file = os.path.join(self.tmp, "dispatcher.port")
        self.start([DISPATCHER_SIM, "-u", urls, "--port-file", port_file, "-o",
                    os.path.join(self.tmp, "dispatcher.log")], "dispatcher_sim")
        dispatcher = wait_for("dispatcher_sim", lambda: read(port_file).strip(), 20)

        # What systemd would prepare: the working directory (StateDirectory)
        # and the pid lock directory (RuntimeDirectory), owned by the account.
        pid_dir = "/run/crawler-package-test"
        shutil.rmtree(os.path.join(WORK_DIR, "logs"), ignore_errors=True)
        for path in (WORK_DIR, pid_dir):
            os.makedirs(path, exist_ok=True)
            shutil.chown(path, "crawler", "crawler")
        self.addCleanup(shutil.rmtree, pid_dir, True)
        config = os.path.join(self.tmp, "crawler.ini")
        with open(config, "w") as fp:
            fp.write(re.sub(r"(?m)^server_addrs = .*$", "server_addrs = 127.0.0.1:" + dispatcher,
                            read("/etc/crawler/crawler.ini")))
        as_service = ["setpriv", "--reuid=crawler", "--regid=crawler", "--init-groups",
                      "--no-new-privs"]
        service_env = {"PATH": "/usr/bin:/bin", "vorn_pid_dir": pid_dir}
        # The unit's ExecStartPre, as the service runs it.
        run(as_service + [CRAWLER, "-t", "-c", "/etc/crawler/crawler.ini"], cwd=WORK_DIR,
            env=service_env)
        crawler = self.start(as_service + [CRAWLER, "-c", config], "crawler", cwd=WORK_DIR,
                             env=service_env)

        records = os.path.join(WORK_DIR, "logs", "records.log")
        wait_for("the records", lambda: read(records).count("\toutput\tscribe\t") >= len(PAGES),
                 60)
        self.assertTrue(os.path.exists(os.path.join(pid_dir, str(crawler.pid))))
        stats = run([RECORD_TOOL, "--stats", records])
        self.assertIn("records: %d" % len(PAGES), stats)
        self.assertIn("by errno: 0: 2, -1: 1", stats)
        pages = [json.loads(line) for line in run([RECORD_TOOL, "--errno", "0", records]).split(
            "\n") if line]
        self.assertEqual(sorted(p["page"] for p in pages), [PAGES["/one.html"]["body"],
                                                            PAGES["/two.html"]["body"]])

        # The packaged configuration serves the metrics page, which counts
        # the same records.
        with urllib.request.urlopen(METRICS_URL, timeout=10) as answer:
            page = answer.read().decode()
        self.assertEqual(len(PAGES), sum(float(line.rsplit(" ", 1)[1])
                                         for line in page.splitlines()
                                         if line.startswith("crawler_records_total{")), page)
        # The installed rotation snippet renames both files (its postrotate
        # reaches no systemd here, so the signal is sent by hand); the
        # crawler then writes to new files of the old names.
        messages = os.path.join(WORK_DIR, "logs", "crawler.log")
        if shutil.which("logrotate"):
            run(["logrotate", "-f", "-s", os.path.join(self.tmp, "logrotate.state"), LOGROTATE])
            self.assertIn("\toutput\tscribe\t", read(records + ".1"))
            self.assertFalse(os.path.exists(records))
            crawler.send_signal(signal.SIGUSR1)
            wait_for("the reopened message file",
                     lambda: "log files reopened" in read(messages), 20)

        # The first SIGTERM starts the drain; once both download threads have
        # ended, a second one cuts the grace period short.
        crawler.send_signal(signal.SIGTERM)
        wait_for("the download threads to end",
                 lambda: len(re.findall(r"(?m)\] \S*: exit$", read(messages))) >= 2, 30)
        crawler.send_signal(signal.SIGTERM)
        self.assertEqual(crawler.wait(timeout=30), 0)
        self.assertIn("exit normally.", read(messages))

    def test_3_purge_removes_the_package_and_its_state(self):
        self.purge()
        for path in (CRAWLER, RECORD_TOOL, UNIT, "/etc/crawler", WORK_DIR):
            self.assertFalse(os.path.lexists(path), path)
        self.assertFalse(installed(PACKAGE))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    ARGS, rest = parser.parse_known_args()
    if os.geteuid() != 0 or not shutil.which("dpkg") or not shutil.which("apt-get"):
        print("skipped: needs root, dpkg and apt-get")
        return SKIP
    if installed(PACKAGE):
        print("skipped: a %s package is installed already; not touching it" % PACKAGE)
        return SKIP
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
