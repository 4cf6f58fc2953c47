#!/usr/bin/env python3
"""Cluster benchmark: several crawler processes, three dispatchers, two log servers.

    python3 bench/cluster/cluster_bench.py [--build DIR] [--only scale,hung,events]
        [--procs 1,2,4,8] [--latency MS] [--spread MS] [--seconds S] [--hosts N] [--keep]

Everything runs on this machine, on loopback: dnsmasq answers N host names
(300 by default) with 127.0.0.1, a latency-bound asyncio HTTP server serves
them (every page after --latency ms, 500 by default, give or take up to
--spread ms, 100 by default, drawn evenly, so the mean stays --latency:
real servers' answers vary, and pages that all take exactly as long finish
together and leave each download thread all its slots' record work at one
instant), three dispatcher_sim processes each hand out a disjoint slice of
one URL list, and two log_server processes take the records, which each
crawler ships through its socket appender to both in turn. Each crawler has
its own working folder, one download thread (32 slots) and its own source
address (127.0.0.2, .3, ...) through download_interface.

  scale   for each process count of --procs, a crawl of --seconds seconds'
          worth of URLs at the slot bound (processes x 32 / latency pages/s);
          prints pages/s over the middle 80 % of the records against the
          bound. Target: within 2 % of it.
  hung    two crawlers, first with two dispatchers, then with a third one
          that is stopped (SIGSTOP) from the start: pages/s of the healthy
          dispatchers' URLs with the hung one against without it. Target: at
          least 80 %.
  events  four crawlers and the events of a bad day: a dispatcher killed
          and restarted (with what it had not handed out yet), one stopped
          for 15 s and resumed, a log server killed for 15 s, a crawler
          drained with SIGTERM and one killed. Per URL: handed out (from the
          dispatchers' logs, whose answers go out in list order), records
          received, counted missed (the appenders' counter files); every
          URL without its record must be explained by an event.

Every run checks that no record carries errno -4 (all names are answered).
Every child runs under a time limit; nothing leaves loopback.
"""

import argparse
import json
import multiprocessing
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fetch"))
sys.path.insert(0, os.path.join(HERE, "..", "latency"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "records"))
import fetch_bench as fb  # noqa: E402
import latency_bench as lb  # noqa: E402
import records as rec  # noqa: E402

SLOTS_PER_PROCESS = 32
DISPATCHERS = 3
LOG_SERVERS = 2
SCALE_TARGET = 0.98
HUNG_TARGET = 0.80
POLL = 0.1
DRAIN_LIMIT = 120  # seconds a run may take past its work before it is cut

KLOG = """klog.rootLogger = INFO, FILE
klog.appender.FILE = FileAppender
klog.appender.FILE.File = logs/crawler.log
klog.appender.FILE.CreateDirs = true
klog.appender.FILE.layout = PatternLayout
klog.appender.FILE.layout.ConversionPattern = %%D [%%p] [%%c] %%m%%n
klog.logger.search.download.scribe = INFO, SHIP
klog.additivity.search.download.scribe = false
klog.appender.SHIP = SocketAppender
klog.appender.SHIP.host = %(servers)s
klog.appender.SHIP.ReconnectionDelay = 1
klog.appender.SHIP.TimeoutUSec = 200000
klog.appender.SHIP.RecordInterval = 1
klog.appender.SHIP.RecordPath = %(missed)s
"""


class Cluster:
    """The peers of one run and the crawlers started against them."""

    def __init__(self, build, work, hosts, latency, spread=0.0):
        self.build = os.path.abspath(build)
        self.latency = latency
        self.work = work
        self.children = []
        os.chmod(work, 0o755)
        self.port = fb.free_port()
        ready = multiprocessing.Event()
        self.farm = multiprocessing.Process(
            target=lb.serve, args=(self.port, latency, fb.page_body(4096), ready, spread),
            daemon=True)
        self.farm.start()
        ready.wait(10)
        self.names = ["h%d.cluster.test" % i for i in range(hosts)]
        self.dns_port = self.start_dnsmasq()
        self.log_procs = []
        self.log_ports = [self.start_log_server(i) for i in range(LOG_SERVERS)]

    def child(self, argv, name, **kw):
        with open(os.path.join(self.work, name + ".out"), "w") as out:
            proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, **kw)
        self.children.append(proc)
        return proc

    def start_dnsmasq(self):
        hosts = os.path.join(self.work, "dns_hosts")
        fb.write_lines(hosts, ["127.0.0.1 " + n for n in self.names])
        port = fb.free_port()
        self.child(["/usr/sbin/dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                    "--conf-file=/dev/null", "--pid-file=", "--listen-address=127.0.0.1",
                    "--bind-interfaces", "--local=/test/", "--log-facility=-",
                    "--port=%d" % port, "--addn-hosts=" + hosts], "dnsmasq")
        # A name that failed is remembered by the crawlers for minutes.
        if not fb.wait_for(lambda: answers(port, self.names[0]), 10):
            sys.exit("dnsmasq does not answer")
        return port

    def start_log_server(self, i, port=0):
        out = os.path.join(self.work, "logsrv%d" % i)
        os.makedirs(out, exist_ok=True)
        port_file = os.path.join(self.work, "logsrv%d.port" % i)
        if os.path.exists(port_file):
            os.unlink(port_file)
        proc = self.child([os.path.join(self.build, "bin", "log_server"), "--port", str(port),
                           "--out", out, "--port-file", port_file], "logsrv%d" % i)
        if not fb.wait_for(lambda: read_int(port_file) > 0, 10):
            sys.exit("log_server did not start")
        if i < len(self.log_procs):
            self.log_procs[i] = proc
        else:
            self.log_procs.append(proc)
        return read_int(port_file)

    def start_dispatcher(self, i, urls, port=0):
        listing = os.path.join(self.work, "slice%d.%d.txt" % (i, len(self.children)))
        fb.write_lines(listing, urls)
        port_file = os.path.join(self.work, "disp%d.port" % i)
        if os.path.exists(port_file):
            os.unlink(port_file)
        proc = self.child([os.path.join(self.build, "bin", "dispatcher_sim"), "-u", listing,
                           "-p", str(port), "--port-file", port_file,
                           "-o", os.path.join(self.work, "disp%d.jsonl" % i)], "disp%d" % i)
        if not fb.wait_for(lambda: read_int(port_file) > 0, 10):
            sys.exit("dispatcher_sim did not start")
        return proc, read_int(port_file)

    def start_crawler(self, i, dispatcher_ports):
        home = os.path.join(self.work, "crawler%d" % i)
        config = os.path.join(home, "config")
        run = os.path.join(home, "run")
        os.makedirs(config)
        os.makedirs(run)
        servers = ",".join("127.0.0.1:%d" % p for p in self.log_ports)
        with open(os.path.join(config, "klog.conf"), "w") as fp:
            fp.write(KLOG % {"servers": servers, "missed": os.path.join(home, "missed.log")})
        shutil.copy(os.path.join(HERE, "..", "..", "config", "host.encoding.txt"), config)
        with open(os.path.join(HERE, "..", "..", "config", "crawler.ini")) as fp:
            ini = fp.read()
        ini = fb.substitute(ini, "download_thread_count = 2", "download_thread_count = 1")
        ini = fb.substitute(ini, "metrics_listen = 127.0.0.1:9464", "metrics_listen = 127.0.0.1:0")
        ini = fb.substitute(ini, "server_addrs = 127.0.0.1:9090", "server_addrs = " + ",".join(
            "127.0.0.1:%d" % p for p in dispatcher_ports))
        own = ("[crawler]\ncrawler_name = crawler%d\n[download]\ndownload_interface = 127.0.0.%d;\n"
               "[dns]\ndns_server = 127.0.0.1\ndns_port = %d\n" % (i, 2 + i, self.dns_port))
        path = os.path.join(config, "crawler.ini")
        with open(path, "w") as fp:
            fp.write(own + ini)
        return self.child([os.path.join(self.build, "bin", "crawler"), "-c", path],
                          "crawler%d" % i, cwd=run, env=dict(os.environ, vorn_pid_dir=home))

    def urls(self, count):
        return ["http://%s:%d/p/%d.html" % (self.names[n % len(self.names)], self.port, n)
                for n in range(count)]

    def records(self):
        """url -> list of errno of the records the log servers hold. A damaged
        record (cut, garbled) counts as none: its URL is then a loss the
        accounting must explain."""
        found = {}
        folders = [os.path.join(self.work, "logsrv%d" % i) for i in range(LOG_SERVERS)]
        damage = rec.Damage()
        for _, _, record in rec.read_records([f for f in folders if os.path.isdir(f)], damage):
            found.setdefault(record.get("url"), []).append(str(record.get("errno")))
        if damage.count:
            print("damaged records on the log servers: %d (%s)"
                  % (damage.count, "; ".join(damage.examples)))
        return found

    def record_count(self):
        n = 0
        for i in range(LOG_SERVERS):
            path = os.path.join(self.work, "logsrv%d" % i, "search.download.scribe.log")
            try:
                with open(path, "rb") as fp:
                    n += sum(1 for _ in fp)
            except OSError:
                pass
        return n

    def close(self):
        for proc in reversed(self.children):
            if proc.poll() is None:
                try:
                    os.kill(proc.pid, signal.SIGCONT)
                except OSError:
                    pass
                fb.stop(proc)
        self.farm.terminate()


def answers(port, name):
    """True when the DNS server on the port answers an A query for name."""
    query = struct.pack(">HHHHHH", 0x1234, 0x0100, 1, 0, 0, 0)
    query += b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"
    query += struct.pack(">HH", 1, 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(0.2)
        try:
            sock.sendto(query, ("127.0.0.1", port))
            reply = sock.recv(512)
        except OSError:
            return False
    return len(reply) > 7 and reply[:2] == query[:2] and struct.unpack(">H", reply[6:8])[0] > 0


def read_int(path):
    try:
        with open(path) as fp:
            return int(fp.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def slices(urls):
    return [urls[i::DISPATCHERS] for i in range(DISPATCHERS)]


def served_calls(path):
    """(conn, served) of each FetchUrls answer in a dispatcher's log, in order."""
    calls = []
    try:
        with open(path) as fp:
            for line in fp:
                event = json.loads(line)
                if event.get("call") == "FetchUrls" and "served" in event:
                    calls.append((event["conn"], event["served"]))
    except (OSError, ValueError):
        pass
    return calls


def timeline(cluster, total, limit):
    """Times at which the record count was sampled, with the counts."""
    samples = []
    deadline = time.time() + limit
    while time.time() < deadline:
        n = cluster.record_count()
        samples.append((time.time(), n))
        if n >= total:
            break
        time.sleep(POLL)
    return samples


def middle_rate(samples, total):
    """Pages/s between the moments 10 % and 90 % of the records were in."""
    def when(share):
        for t, n in samples:
            if n >= share * total:
                return t, n
        return samples[-1]
    (t0, n0), (t1, n1) = when(0.1), when(0.9)
    return (n1 - n0) / (t1 - t0) if t1 > t0 else 0.0


def minus_four(found):
    return sum(1 for errnos in found.values() for e in errnos if e == "-4")


def new_cluster(args, work):
    return Cluster(args.build, work, args.hosts, args.latency / 1e3, args.spread / 1e3)


def run_scale(args, work):
    print("processes  slots  bound pages/s  measured pages/s  share    -4  records/URLs")
    for procs in args.procs:
        sub = tempfile.mkdtemp(prefix="scale%d." % procs, dir=work)
        cluster = new_cluster(args, sub)
        try:
            bound = procs * SLOTS_PER_PROCESS / (args.latency / 1e3)
            urls = cluster.urls(int(bound * args.seconds))
            ports = [cluster.start_dispatcher(i, s)[1] for i, s in enumerate(slices(urls))]
            for i in range(procs):
                cluster.start_crawler(i, ports)
            samples = timeline(cluster, len(urls), args.seconds * 3 + DRAIN_LIMIT)
            rate = middle_rate(samples, len(urls))
            found = cluster.records()
            print("%9d  %5d  %13.1f  %16.1f  %5.1f %%  %4d  %d/%d  %s" % (
                procs, procs * SLOTS_PER_PROCESS, bound, rate, 100 * rate / bound,
                minus_four(found), len(found), len(urls),
                fb.verdict(rate / bound, SCALE_TARGET, True)))
        finally:
            cluster.close()


def hung_rate(args, work, with_hung):
    sub = tempfile.mkdtemp(prefix="hung%d." % with_hung, dir=work)
    cluster = new_cluster(args, sub)
    try:
        procs = 2
        bound = procs * SLOTS_PER_PROCESS / (args.latency / 1e3)
        parts = slices(cluster.urls(int(bound * args.seconds * 3 / 2)))
        healthy = parts[0] + parts[2]
        ports = []
        for i in (0, 1, 2) if with_hung else (0, 2):
            proc, port = cluster.start_dispatcher(i, parts[i])
            if i == 1:
                proc.send_signal(signal.SIGSTOP)
            ports.append(port)
        for i in range(procs):
            cluster.start_crawler(i, ports)
        samples = timeline(cluster, len(healthy), args.seconds * 3 + DRAIN_LIMIT)
        rate = middle_rate(samples, len(healthy))
        return rate, minus_four(cluster.records())
    finally:
        cluster.close()


def run_hung(args, work):
    without, e1 = hung_rate(args, work, False)
    with_hung, e2 = hung_rate(args, work, True)
    print("pages/s with two dispatchers %.1f, with a third one hung %.1f: %.1f %%  (-4: %d)  %s"
          % (without, with_hung, 100 * with_hung / without if without else 0, e1 + e2,
             fb.verdict(with_hung / without if without else 0, HUNG_TARGET, True)))


# The events of a bad day, at seconds from the crawlers' start. A killed
# dispatcher comes back with what it had not handed out yet, as a
# dispatcher keeping its state would.
EVENTS = [
    (5, "dispatcher 0 killed"),
    (8, "dispatcher 0 restarted"),
    (12, "dispatcher 1 stopped (SIGSTOP)"),
    (27, "dispatcher 1 resumed"),
    (30, "log server 0 killed"),
    (45, "log server 0 restarted"),
    (50, "crawler 2 drained (SIGTERM)"),
    (55, "crawler 3 killed"),
]
DRAINED, KILLED = 2, 3
SUMMARY = re.compile(r"\[search\.download\] url=(\S+), datatype=.*date:(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")
# A record finished this close to the log server's death may have been in
# its buffers (counted sent, never written).
SHIPPING_MARGIN = 2
RECEIVED = re.compile(r"NOTICE:  (\S+)\tcrawler_get:")


class Events:
    """A crawl by four crawlers through EVENTS, then its accounting."""

    def __init__(self, cluster, seconds, events=EVENTS):
        self.cluster = cluster
        self.events = events
        bound = 4 * SLOTS_PER_PROCESS / cluster.latency
        self.urls = cluster.urls(int(bound * seconds))
        self.parts = slices(self.urls)
        started = [cluster.start_dispatcher(i, self.parts[i]) for i in range(DISPATCHERS)]
        self.disp = [p for p, _ in started]
        self.ports = [port for _, port in started]
        self.crawlers = [cluster.start_crawler(i, self.ports) for i in range(4)]
        self.offset = 0  # URLs dispatcher 0 had handed out before its restart
        self.times = {}  # event -> wall-clock time it happened

    def act(self, text):
        c = self.cluster
        actions = {
            "dispatcher 0 killed": lambda: self.disp[0].kill(),
            "dispatcher 0 restarted": self.restart_dispatcher,
            "dispatcher 1 stopped (SIGSTOP)": lambda: self.disp[1].send_signal(signal.SIGSTOP),
            "dispatcher 1 resumed": lambda: self.disp[1].send_signal(signal.SIGCONT),
            "log server 0 killed": lambda: c.log_procs[0].kill(),
            "log server 0 restarted": lambda: (c.log_procs[0].wait(),
                                               c.start_log_server(0, c.log_ports[0])),
            "crawler 2 drained (SIGTERM)": lambda: self.crawlers[DRAINED].send_signal(
                signal.SIGTERM),
            "crawler 3 killed": lambda: self.crawlers[KILLED].kill(),
        }
        actions[text]()

    def restart_dispatcher(self):
        self.disp[0].wait()
        self.offset = sum(s for _, s in served_calls(self.log(0)))
        self.disp[0], _ = self.cluster.start_dispatcher(0, self.parts[0][self.offset:],
                                                        self.ports[0])

    def log(self, i):
        return os.path.join(self.cluster.work, "disp%d.jsonl" % i)

    def run(self, verbose=True):
        t0 = time.time()
        for at, text in self.events:
            time.sleep(max(0, t0 + at - time.time()))
            self.act(text)
            self.times[text] = time.time()
            if verbose:
                print("  t=%5.1f s  %s" % (time.time() - t0, text))
        # Done when everything is handed out and the two crawlers left have
        # finished what they took.
        fb.wait_for(lambda: self.handed_count() >= len(self.urls) and all(
            self.finished(i) >= self.received(i) for i in (0, 1)), DRAIN_LIMIT)
        time.sleep(2)  # the last records on their way to the log servers
        for i in (0, 1):
            fb.stop(self.crawlers[i])
        return self.account()

    def handed_count(self):
        return sum(s for i in range(DISPATCHERS) for _, s in served_calls(self.log(i)))

    def crawler_log(self, i):
        path = os.path.join(self.cluster.work, "crawler%d" % i, "run", "logs", "crawler.log")
        try:
            with open(path, errors="replace") as fp:
                return fp.read()
        except OSError:
            return ""

    def received(self, i, urls=False):
        found = RECEIVED.findall(self.crawler_log(i))
        return set(found) if urls else len(found)

    def finished(self, i, urls=False):
        """The URLs crawler i finished, with the local time it did (seconds)."""
        found = SUMMARY.findall(self.crawler_log(i))
        if not urls:
            return len(found)
        return {u: time.mktime(time.strptime(t, "%Y-%m-%d %H:%M:%S")) for u, t in found}

    def shipping_window(self):
        down = self.times.get("log server 0 killed")
        up = self.times.get("log server 0 restarted", down)
        if down is None:
            return (1, 0)
        return (down - SHIPPING_MARGIN, up + SHIPPING_MARGIN)

    def missed(self, i):
        try:
            with open(os.path.join(self.cluster.work, "crawler%d" % i, "missed.log")) as fp:
                text = fp.read()
        except OSError:
            return 0
        return sum(int(n) for n in re.findall(r"Missed logs: (\d+)", text))

    def account(self):
        """Every URL handed out is recorded once or explained by an event;
        returns the counts by explanation, "unexplained" among them."""
        found = self.cluster.records()
        handed = set()
        for i in range(DISPATCHERS):
            handed.update(self.parts[i][:sum(s for _, s in served_calls(self.log(i)))])
        received = [self.received(i, True) for i in range(4)]
        finished = [self.finished(i, True) for i in range(4)]
        window = self.shipping_window()
        counts = {"recorded": 0, "duplicated": 0, "unexplained": 0, "minus_four": 0}
        why = {}
        for url in handed:
            errnos = found.get(url, [])
            counts["minus_four"] += errnos.count("-4")
            if len(errnos) > 1:
                counts["duplicated"] += 1
            if errnos:
                counts["recorded"] += 1
                continue
            takers = [i for i in range(4) if url in received[i]]
            done = [finished[i][url] for i in range(4) if url in finished[i]]
            if done and window[0] <= done[0] <= window[1]:
                reason = "record lost while a log server was down"
            elif done and KILLED in takers:
                reason = "record of the killed crawler not sent"
            elif not takers:
                reason = ("answered to a call given up (dispatcher 1 hung)"
                          if url in set(self.parts[1]) else "unexplained")
            elif KILLED in takers:
                reason = "taken by the killed crawler"
            elif DRAINED in takers:
                reason = "dropped by the drained crawler"
            else:
                reason = "unexplained"
            why[reason] = why.get(reason, 0) + 1
        counts["unexplained"] = why.get("unexplained", 0)
        fed = 0
        for i in range(DISPATCHERS):
            try:
                with open(self.log(i)) as fp:
                    for line in fp:
                        event = json.loads(line)
                        if event.get("call") == "NotfiyDownloadFinish":
                            fed += sum(event["hosts_count"].values())
            except (OSError, ValueError):
                pass
        print("URLs %d: handed out %d, received by crawlers %d, finished %d, recorded %d, "
              "duplicated %d, fed back %d; counted missed %s; -4 records %d" % (
                  len(self.urls), len(handed), sum(len(r) for r in received),
                  sum(len(f) for f in finished), counts["recorded"], counts["duplicated"], fed,
                  [self.missed(i) for i in range(4)], counts["minus_four"]))
        for reason, n in sorted(why.items()):
            print("  without a record: %6d  %s" % (n, reason))
        counts.update(why)
        return counts


def run_events(args, work):
    cluster = new_cluster(args, tempfile.mkdtemp(prefix="events.", dir=work))
    try:
        counts = Events(cluster, 70).run()
        ok = counts["unexplained"] == 0 and counts["duplicated"] == 0 and not counts["minus_four"]
        print("every lost or duplicated URL explained by an event, no -4: %s" % (
            "met" if ok else "MISSED"))
    finally:
        cluster.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0], epilog=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--only", default="scale,hung,events")
    ap.add_argument("--procs", default="1,2,4,8")
    ap.add_argument("--latency", type=int, default=500, help="milliseconds per page")
    ap.add_argument("--spread", type=int, default=100,
                    help="milliseconds the latency varies by either way (0: every page alike)")
    ap.add_argument("--seconds", type=int, default=20, help="seconds of work per scale run")
    ap.add_argument("--hosts", type=int, default=300)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    if not 0 <= args.spread <= args.latency:
        sys.exit("--spread must be from 0 to --latency")
    args.procs = [int(p) for p in args.procs.split(",")]
    work = tempfile.mkdtemp(prefix="cluster_bench.")
    os.chmod(work, 0o755)  # dnsmasq drops its privileges before it reads its hosts file
    runs = {"scale": run_scale, "hung": run_hung, "events": run_events}
    try:
        for name in args.only.split(","):
            print("== %s" % name)
            runs[name](args, work)
    finally:
        if args.keep:
            print("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
