#!/usr/bin/env python3
"""Fetch benchmark: crawler (full path) against curl, wget2 and Scrapy on one loopback nginx.

    python3 bench/fetch/fetch_bench.py [--build DIR] [--pages N] [--size BYTES]
                                       [--only NAMES] [--rounds N] [--perf] [--keep]

Serves N pages (10,000 by default) of SIZE bytes (8 KB) from Debian's nginx on
127.0.0.1, then fetches the same URL list with
  - crawler, 2 download threads, dispatcher_sim as the dispatcher, every record
    written through the logging configuration to a file (the full path);
  - crawler again with 4 download threads, for its peak RSS;
  - crawlship: crawler with 2 threads whose records go the production way,
    through the socket appender (compressed) to log_server on a unix socket,
    checked from log_server's output;
  - curl --parallel --parallel-max 64 (pages to /dev/null);
  - wget2 --max-threads=64 (pages to files);
  - a Scrapy spider (scrapy_spider.py: 64 concurrent requests, robots and
    cookies off) writing one JSON line per URL, page zlib-compressed and
    base64-encoded;
  - crawler for 10 s with nothing to fetch, to price its waiting;
  - crawler, 2 download threads, with "vali_check" 1 against tools/vali_sim
    holding rules for the site (cached after the first verdict), to price
    robots checking (target: at most 5 % fewer pages/s);
checks that every record and every JSON line decodes to the exact page served,
and prints for each tool pages per second, whole-process CPU (user + sys) per
1,000 pages and peak RSS, then the targets, ratios taken within the run:
  crawler pages/s vs Scrapy       >= 25x
  crawler pages/s vs curl         >= 0.5x
  crawler CPU per page vs curl    <= 2.0x
  crawlship CPU per page vs curl  <= 3.0x
  crawler peak RSS, 4 threads     <= 4 x 12 MiB + 64 MiB
and where the crawler's CPU goes: per thread role, and per 1,000 pages once
the idle cost over the run's length is taken off.
--rounds N runs the chosen tools N times in turn (the order rotated each
round), since other work on the machine makes single runs noisy, and ends
with the median and range of each target ratio over the rounds.
nginx, wget2, time and python3-scrapy are installed with apt-get when missing
(root only). Every child runs under a time limit. Nothing leaves loopback.
--perf records the 2-thread crawler run with perf (call graphs) and prints
its samples by kind: sleeping and waking, system calls, libraries, and the
share spent matching regular expressions (JIT code included).
"""

import argparse
import base64
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGES = [("nginx", "/usr/sbin/nginx"), ("wget2", "/usr/bin/wget2"), ("time", "/usr/bin/time"),
            ("python3-scrapy", "/usr/lib/python3/dist-packages/scrapy")]
PERF_PACKAGE = ("linux-perf", "/usr/bin/perf")
# Debian's interpreter, the one python3-scrapy installs into.
SPIDER_PYTHON = "/usr/bin/python3"
TOOLS = ("curl", "wget2", "scrapy", "crawler", "crawler4", "crawlship", "idle", "crawlervali")
PARALLEL = 64
# System calls (x86-64 numbers) the download threads and the resolver's
# threads wait in.
EPOLL_WAITS = (232, 281)
POLL_WAITS = (271,)
ROLE_LOOKS = 5
CRAWLER_THREADS = 2
RSS_THREADS = 4
POLL_SECONDS = 0.05
FINISH_TIMEOUT = 600
STOP_TIMEOUT = 15
KILL_GRACE = 10
PERF_TIMEOUT = FINISH_TIMEOUT
PERF_TOP = 16
# Kernel entry points that name the system call, as perf shows them.
SYSCALL_PREFIXES = ("__x64_sys_", "ksys_", "__sys_")
IDLE_SECONDS = 10
MIB = 1024 * 1024

# Targets of the full path, as ratios within one run.
TARGET_PPS_VS_SCRAPY = 25.0
TARGET_PPS_VS_CURL = 0.5
TARGET_CPU_VS_CURL = 2.0
TARGET_SHIP_CPU_VS_CURL = 3.0
TARGET_RSS_PER_THREAD = 12 * MIB
TARGET_RSS_BASE = 64 * MIB
TARGET_VALI_PPS = 0.95

# The crawler's logging for the run: nothing on the console, general and
# audit lines to one file, result records one per line to another.
KLOG_CONF = """klog.rootLogger = INFO, FILE
klog.appender.FILE = FileAppender
klog.appender.FILE.File = logs/crawler.log
klog.appender.FILE.CreateDirs = true
klog.appender.FILE.layout = PatternLayout
klog.appender.FILE.layout.ConversionPattern = %D [%p] [%c] [%t] %m%n
klog.logger.search.download.scribe = INFO, RECORDS
klog.additivity.search.download.scribe = false
klog.appender.RECORDS = FileAppender
klog.appender.RECORDS.File = logs/records.log
klog.appender.RECORDS.CreateDirs = true
klog.appender.RECORDS.layout = PatternLayout
klog.appender.RECORDS.layout.ConversionPattern = %m%n
"""
# The same, with the records shipped to log_server on LOG_SOCKET in run/.
LOG_SOCKET = "log_server.sock"
KLOG_SHIP = KLOG_CONF.split("klog.appender.RECORDS =")[0] + """klog.appender.RECORDS = SocketAppender
klog.appender.RECORDS.host = unix://%s
klog.appender.RECORDS.Compress = yes
klog.appender.RECORDS.TimeoutUSec = 100000
""" % LOG_SOCKET
RECORD_CONTENT = re.compile(r'"url": "([^"]*)".*?"content": "([^"]*)"')


def ensure_packages(wanted):
    missing = [pkg for pkg, path in wanted if not os.path.exists(path)]
    if not missing:
        return
    if os.geteuid() != 0:
        sys.exit("missing packages %s; run as root to install them" % " ".join(missing))
    # Keep the package scripts from starting a system nginx on port 80.
    guard = "/usr/sbin/policy-rc.d"
    made_guard = not os.path.exists(guard)
    if made_guard:
        with open(guard, "w") as fp:
            fp.write("#!/bin/sh\nexit 101\n")
        os.chmod(guard, 0o755)
    try:
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "update", "-qq"], check=True, env=env, timeout=FINISH_TIMEOUT)
        subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing,
                       check=True, env=env, timeout=FINISH_TIMEOUT)
    finally:
        if made_guard:
            os.remove(guard)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def page_body(size):
    head = b"<html><head><title>bench page</title></head><body>"
    tail = b"</body></html>\n"
    filler = b"lorem ipsum dolor sit amet " * (size // 27 + 1)
    return head + filler[:size - len(head) - len(tail)] + tail


def make_site(docroot, pages, body):
    os.makedirs(os.path.join(docroot, "p"))
    for i in range(pages):
        with open(os.path.join(docroot, "p", "%d.html" % i), "wb") as fp:
            fp.write(body)


def start_nginx(work, docroot, port, servers=None):
    """nginx on 127.0.0.1:port; servers is the text of its server blocks
    (by default one serving docroot to every name)."""
    conf = os.path.join(work, "nginx.conf")
    user = "user root;\n" if os.geteuid() == 0 else ""
    temp = os.path.join(work, "nginx-temp")
    os.makedirs(temp)
    if servers is None:
        servers = "server { listen 127.0.0.1:%d; root %s; }" % (port, docroot)
    with open(conf, "w") as fp:
        fp.write(user + """worker_processes 1;
daemon off;
pid %(w)s/nginx.pid;
error_log %(w)s/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  keepalive_timeout 120;
  client_body_temp_path %(t)s/body;
  proxy_temp_path %(t)s/proxy;
  fastcgi_temp_path %(t)s/fastcgi;
  uwsgi_temp_path %(t)s/uwsgi;
  scgi_temp_path %(t)s/scgi;
  default_type text/html;
  %(s)s
}
""" % {"w": work, "t": temp, "s": servers})
    proc = subprocess.Popen(["/usr/sbin/nginx", "-p", work, "-c", conf])
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc
        except OSError:
            time.sleep(POLL_SECONDS)
    proc.kill()
    sys.exit("nginx did not start; see %s/nginx-error.log" % work)


class Result:
    def __init__(self, elapsed, cpu, rss, checked="-"):
        self.elapsed = elapsed  # wall seconds
        self.cpu = cpu          # user + sys seconds of the whole process
        self.rss = rss          # peak resident set, bytes
        self.checked = checked  # what the output check found
        self.roles = {}         # crawler only: CPU seconds per thread role
        self.server_cpu = 0.0   # crawlship only: log_server CPU seconds
        self.reported = None    # crawler only: seconds until every URL was reported back
        self.calls = None       # crawler only: fetch_calls() of the run
        self.progress = []      # crawler only: LineCounter.progress of its records
        self.dispatcher_cpu = 0.0  # crawler only: dispatcher_sim CPU seconds
        self.writes = None      # crawler only: write_calls() once the records were in


def timed(cmd, work, name):
    """Runs cmd under /usr/bin/time and a time limit; returns a Result."""
    out = os.path.join(work, name + ".time")
    log = open(os.path.join(work, name + ".log"), "wb")
    start = time.time()
    limited = ["timeout", "-k", str(KILL_GRACE), str(FINISH_TIMEOUT)] + cmd
    rc = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", out] + limited,
                        stdout=subprocess.DEVNULL, stderr=log).returncode
    elapsed = time.time() - start
    log.close()
    if rc != 0:
        print("warning: %s exited with %d (see %s.log)" % (name, rc, name), file=sys.stderr)
    with open(out) as fp:
        user, system, rss_kib = fp.read().split()[-3:]
    return Result(elapsed, float(user) + float(system), int(rss_kib) * 1024)


def write_lines(path, lines):
    with open(path, "w") as fp:
        fp.write("\n".join(lines) + "\n")


def run_curl(urls, work, options=(), wrapper=(), name="curl"):
    """curl on urls, pages to /dev/null; wrapper is a command prefix (for
    example a profiler)."""
    cfg = os.path.join(work, name + ".cfg")
    write_lines(cfg, ['url = "%s"\noutput = "/dev/null"' % url for url in urls])
    command = ["curl", "-s", "--parallel", "--parallel-max", str(PARALLEL)]
    return timed(list(wrapper) + command + list(options) + ["-K", cfg], work, name)


def run_wget2(urls, work, options=(), wrapper=(), name="wget2"):
    """wget2 on urls, pages to files below work/NAME-out; wrapper as for
    run_curl."""
    listing = os.path.join(work, name + "-urls.txt")
    write_lines(listing, urls)
    out = os.path.join(work, name + "-out")
    os.makedirs(out)
    return timed(list(wrapper) + ["/usr/bin/wget2", "--max-threads=%d" % PARALLEL, "-q",
                                  "--no-robots", "--no-config", "-P", out] + list(options) +
                 ["-i", listing], work, name)


def check_pages(pairs, urls, body):
    """Counts (url, base64 of zlib page) pairs that decode to the page served."""
    wanted = set(urls)
    good = 0
    for url, encoded in pairs:
        try:
            if url in wanted and zlib.decompress(base64.b64decode(encoded)) == body:
                good += 1
                wanted.discard(url)
        except (ValueError, zlib.error):
            pass
    return "%d/%d exact" % (good, len(urls))


def scrapy_pairs(path):
    try:
        with open(path) as fp:
            for line in fp:
                item = json.loads(line)
                yield item.get("url", ""), item.get("page", "")
    except (OSError, ValueError):
        return


def run_scrapy(urls, work, body):
    listing = os.path.join(work, "scrapy-urls.txt")
    write_lines(listing, urls)
    out = os.path.join(work, "scrapy.jsonl")
    result = timed([SPIDER_PYTHON, os.path.join(HERE, "scrapy_spider.py"), listing, out],
                   work, "scrapy")
    result.checked = check_pages(scrapy_pairs(out), urls, body)
    return result


def process_cpu(pid):
    with open("/proc/%d/stat" % pid) as fp:
        fields = fp.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def write_calls(pid):
    """System calls that wrote (write, writev, sendmsg...) so far, or None."""
    try:
        with open("/proc/%d/io" % pid) as fp:
            for line in fp:
                if line.startswith("syscw:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def peak_rss(pid):
    with open("/proc/%d/status" % pid) as fp:
        for line in fp:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def finished_count(path):
    total = 0
    try:
        with open(path) as fp:
            for line in fp:
                if '"NotfiyDownloadFinish"' in line:
                    total += sum(json.loads(line).get("hosts_count", {}).values())
    except (OSError, ValueError):
        pass
    return total


class LineCounter:
    """Counts the lines of a growing file, reading only what was added, and
    keeps when each count was first seen (progress)."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.lines = 0
        self.progress = []  # (time.time(), lines) whenever the count grew

    def __call__(self):
        try:
            with open(self.path, "rb") as fp:
                fp.seek(self.offset)
                chunk = fp.read()
        except OSError:
            return self.lines
        self.offset += len(chunk)
        if chunk.count(b"\n"):
            self.lines += chunk.count(b"\n")
            self.progress.append((time.time(), self.lines))
        return self.lines


def middle_rate(progress, total, share=0.8):
    """Lines per second between the moments the middle share of total lines
    began and ended (start-up and the last stragglers left out); None when
    progress does not cover it."""
    edge = (1 - share) / 2 * total
    first = next((t for t, n in progress if n >= edge), None)
    last = next((t for t, n in progress if n >= total - edge), None)
    if first is None or last is None or last <= first:
        return None
    return share * total / (last - first)


def fetch_calls(path):
    """(FetchUrls calls that were served URLs, URLs served, first and last call in ms)."""
    calls, urls, first, last = 0, 0, None, None
    try:
        with open(path) as fp:
            for line in fp:
                if '"FetchUrls"' not in line:
                    continue
                event = json.loads(line)
                if event.get("served", 0) > 0:
                    calls += 1
                    urls += event["served"]
                    first = event["ts_ms"] if first is None else first
                    last = event["ts_ms"]
    except (OSError, ValueError):
        pass
    return calls, urls, first, last


def wait_for(predicate, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(POLL_SECONDS)
    return False


def stop(proc):
    for _ in range(2):  # the second SIGTERM cuts the shutdown grace short
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            time.sleep(0.5)
    try:
        proc.wait(STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def substitute(text, old, new):
    if old not in text:
        sys.exit("config/crawler.ini no longer holds '%s'" % old)
    return text.replace(old, new, 1)


def crawler_config(work, dispatcher_port, threads, klog=KLOG_CONF, vali_port=None, edits=()):
    """Writes the logging configuration and the INI file beside run/; with
    vali_port, robots verdicts are asked of that service before fetching;
    edits are further (old, new) replacements in the sample INI file."""
    config = os.path.join(work, "config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "klog.conf"), "w") as fp:
        fp.write(klog)
    shutil.copy(os.path.join(HERE, "..", "..", "config", "host.encoding.txt"), config)
    with open(os.path.join(HERE, "..", "..", "config", "crawler.ini")) as fp:
        ini = fp.read()
    ini = substitute(ini, "download_thread_count = 2", "download_thread_count = %d" % threads)
    ini = substitute(ini, "metrics_listen = 127.0.0.1:9464", "metrics_listen = 127.0.0.1:0")
    ini = substitute(ini, "server_addrs = 127.0.0.1:9090",
                     "server_addrs = 127.0.0.1:%d" % dispatcher_port)
    if vali_port is not None:
        ini = substitute(ini, "# vali_server = 127.0.0.1", "vali_server = 127.0.0.1")
        ini = substitute(ini, "# vali_port = 7001", "vali_port = %d" % vali_port)
        ini = substitute(ini, "# vali_check = 0", "vali_check = 1")
    for old, new in edits:
        ini = substitute(ini, old, new)
    path = os.path.join(config, "crawler.ini")
    with open(path, "w") as fp:
        fp.write(ini)
    return path


def record_pairs(path):
    try:
        with open(path, errors="replace") as fp:
            for line in fp:
                found = RECORD_CONTENT.search(line)
                if found:
                    yield found.group(1), found.group(2)
    except OSError:
        return


def start_dispatcher(build, urls, work, pinned=True):
    """dispatcher_sim handing out urls, each with the address 127.0.0.1 unless
    not pinned (the crawler then resolves the host itself)."""
    listing = os.path.join(work, "dispatch.txt")
    given = "\tip=127.0.0.1" if pinned else ""
    write_lines(listing, [url + given + "\tdata_type=html" for url in urls])
    port_file = os.path.join(work, "dispatcher.port")
    events = os.path.join(work, "dispatcher.jsonl")
    dispatcher = subprocess.Popen([os.path.join(build, "bin", "dispatcher_sim"), "-u", listing,
                                   "--port-file", port_file, "-o", events],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def port():
        try:
            return int(open(port_file).read())
        except (OSError, ValueError):
            return 0

    if not wait_for(port, 10):
        stop(dispatcher)
        sys.exit("dispatcher_sim did not start")
    return dispatcher, port(), events


def start_vali(build, urls, work):
    """vali_sim with rules for the URLs' one site, none of which forbid them."""
    site = urls[0][:urls[0].index("/", len("http://"))]
    rules = os.path.join(work, "vali_rules.txt")
    write_lines(rules, [site + "\t/private|/tmp\t/private/open"])
    port = free_port()
    vali = subprocess.Popen([os.path.join(build, "bin", "vali_sim"), "--rules", rules, "--port",
                             str(port), "--out", os.path.join(work, "vali.jsonl")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for(lambda: os.path.exists(os.path.join(work, "vali.jsonl")), 10):
        stop(vali)
        sys.exit("vali_sim did not start")
    return vali, port


def thread_count(pid):
    try:
        return len(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return 0


def perf_wrapper(out):
    """Command prefix profiling a command and its children into out."""
    return ["perf", "record", "-F", "999", "-g", "-o", out, "--"]


def start_perf(pid, work, threads):
    # perf attaches to the threads present, so wait for the download,
    # resolver and intake threads beside the main one.
    wait_for(lambda: thread_count(pid) >= threads + 3, 10)
    out = os.path.join(work, "perf.data")
    return subprocess.Popen(["timeout", "-s", "INT", str(PERF_TIMEOUT), "perf", "record", "-F",
                             "999", "-g", "-o", out, "-p", str(pid)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), out


def perf_samples(out):
    """The call chains of perf.data, leaf first, as lists of "symbol (dso)"."""
    text = subprocess.run(["perf", "script", "-i", out, "-F", "tid,ip,sym,dso"],
                          capture_output=True, text=True, timeout=PERF_TIMEOUT).stdout
    samples = []
    for line in text.splitlines():
        if line.startswith("\t"):
            if samples:
                samples[-1].append(line.strip().split(None, 1)[-1])
        elif line.strip():
            samples.append([])
    return [chain for chain in samples if chain]


def perf_class(chain):
    """Sleeping and waking, a system call by name, or the library of the leaf."""
    if any("nanosleep" in frame for frame in chain):
        return "sleep and wake-up (usleep loops)"
    for frame in chain:
        for prefix in SYSCALL_PREFIXES:
            if frame.startswith(prefix):
                return "kernel: " + frame.split()[0][len(prefix):]
    dso = leaf_object(chain)
    return "kernel: other" if "kernel" in dso else dso


def frame_object(frame):
    return os.path.basename(frame.rsplit("(", 1)[-1].rstrip(")"))


def leaf_object(chain):
    """The object the sample ran in: its first frame not inlined (DWARF call
    graphs list inlined functions as frames of their own)."""
    return next((frame_object(f) for f in chain if frame_object(f) != "inlined"),
                frame_object(chain[0]))


def is_jit_object(dso):
    """Code made at run time, which perf sees on anonymous pages (named after
    the process's perf map file, or unknown); the only such code in these
    programs is what the PCRE JIT compiler makes."""
    return dso in ("[unknown]", "//anon", "[anon]") or (dso.startswith("perf-") and
                                                       dso.endswith(".map"))


def is_regex_sample(chain):
    """Time spent matching patterns: in the PCRE library itself, or in the
    code its JIT compiler made."""
    dso = leaf_object(chain)
    return "pcre" in dso or is_jit_object(dso) or any("pcre" in frame for frame in chain[1:3])


def sample_library(chain):
    """The library the sample's leaf ran in, the kernel and JIT code named
    as such."""
    dso = leaf_object(chain)
    if "kernel" in dso:
        return "kernel"
    return "JIT code (PCRE)" if is_jit_object(dso) else dso


def print_shares(title, samples, classify, top=PERF_TOP):
    counts = {}
    for chain in samples:
        name = classify(chain)
        counts[name] = counts.get(name, 0) + 1
    print("%s: %d samples" % (title, len(samples)))
    for name, n in sorted(counts.items(), key=lambda kv: -kv[1])[:top]:
        print("  %5.1f%%  %s" % (100.0 * n / max(len(samples), 1), name))


def print_profile(out, title):
    """Samples of perf.data file out by kind and by library."""
    samples = perf_samples(out)
    print_shares("perf samples of %s (%s) by kind" % (title, out), samples, perf_class)
    regex = sum(1 for chain in samples if is_regex_sample(chain))
    print("  regular expressions (library and JIT code): %.1f%% of samples"
          % (100.0 * regex / max(len(samples), 1)))
    print_shares("perf samples of %s by library" % title, samples, sample_library)


def print_perf(perf, out):
    perf.send_signal(signal.SIGINT)
    perf.wait(STOP_TIMEOUT)
    print_profile(out, "the crawler run")


def waiting_in(pid, tid):
    """The system call number a thread is blocked in, or None."""
    try:
        with open("/proc/%d/task/%d/syscall" % (pid, tid)) as fp:
            return int(fp.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def thread_roles(pid, tids):
    """tid -> role, told by where each thread waits once the run is over:
    download threads in epoll_wait, the resolver and its helpers in ppoll.
    Thread ids alone do not tell them apart, as the resolver starts its
    helpers while the main thread is still starting the download threads.
    The intake thread is the first other one the main thread started after
    the download threads."""
    waits = {}
    for _ in range(ROLE_LOOKS):  # a thread still busy is looked at again
        waits.update((tid, waiting_in(pid, tid)) for tid in tids
                     if waits.get(tid) not in EPOLL_WAITS + POLL_WAITS)
        time.sleep(POLL_SECONDS / 5)
    roles = {tid: ("download" if waits[tid] in EPOLL_WAITS else
                   "resolver" if waits[tid] in POLL_WAITS else "main+logging") for tid in tids}
    downloads = [tid for tid in tids if roles[tid] == "download"]
    later = [tid for tid in tids if downloads and tid > downloads[-1] and
             roles[tid] == "main+logging"]
    if later:
        roles[later[0]] = "intake"
    return roles


def thread_cpu(pid):
    """CPU seconds per role (thread_roles) of the threads alive now."""
    tids = sorted(int(t) for t in os.listdir("/proc/%d/task" % pid) if int(t) != pid)
    roles = dict.fromkeys(("download", "resolver", "intake", "main+logging"), 0.0)
    for tid, role in list(thread_roles(pid, tids).items()) + [(pid, "main+logging")]:
        try:
            with open("/proc/%d/task/%d/stat" % (pid, tid)) as fp:
                fields = fp.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        roles[role] += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return roles


def start_log_server(build, run):
    """log_server on run/LOG_SOCKET writing into run/shipped/."""
    out = os.path.join(run, "shipped")
    os.makedirs(out)
    server = subprocess.Popen([os.path.join(build, "bin", "log_server"), "--unix",
                               os.path.join(run, LOG_SOCKET), "--out", out],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for(lambda: os.path.exists(os.path.join(run, LOG_SOCKET)), 10):
        stop(server)
        sys.exit("log_server did not start")
    return server, os.path.join(out, "search.download.scribe.log")


def launch_crawler(build, ini, work):
    """Starts the crawler on ini in work/run (made here when missing); returns
    (process, run)."""
    run = os.path.join(work, "run")
    os.makedirs(run, exist_ok=True)
    crawler = subprocess.Popen([os.path.join(build, "bin", "crawler"), "-c", ini], cwd=run,
                               env=dict(os.environ, vorn_pid_dir=work),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return crawler, run


def crawler_session(build, urls, work, threads, until, timeout, perf=False, ship=False,
                    vali=False, edits=()):
    """Runs the crawler on urls until until(events, records) or timeout, then
    (bounded) until the dispatcher heard of every URL; returns (Result, CPU
    per thread role, records file). With ship, the records go to a
    log_server whose CPU the Result carries as server_cpu."""
    os.makedirs(work)
    dispatcher, port, events = start_dispatcher(build, urls, work)
    validator, vali_port = start_vali(build, urls, work) if vali else (None, None)
    server = None
    try:
        ini = crawler_config(work, port, threads, KLOG_SHIP if ship else KLOG_CONF, vali_port,
                             edits)
        run = os.path.join(work, "run")
        os.makedirs(run)
        records_file = os.path.join(run, "logs", "records.log")
        if ship:
            server, records_file = start_log_server(build, run)
        start = time.time()
        crawler, run = launch_crawler(build, ini, work)
        profiler = start_perf(crawler.pid, work, threads) if perf else None
        records = LineCounter(records_file)
        try:
            wait_for(lambda: until(events, records) or crawler.poll() is not None, timeout)
            elapsed = time.time() - start
            if crawler.poll() is not None:
                sys.exit("crawler exited with %d; see %s/run/logs" % (crawler.returncode, work))
            result = Result(elapsed, process_cpu(crawler.pid), peak_rss(crawler.pid))
            result.dispatcher_cpu = process_cpu(dispatcher.pid)
            result.writes = write_calls(crawler.pid)
            result.progress = records.progress
            roles = thread_cpu(crawler.pid)
            if urls:
                wait_for(lambda: finished_count(events) >= len(urls), STOP_TIMEOUT)
                result.reported = time.time() - start
        finally:
            if profiler is not None:
                print_perf(*profiler)
            stop(crawler)
        if server is not None:
            result.server_cpu = process_cpu(server.pid)
        return result, roles, records_file
    finally:
        stop(dispatcher)
        if validator is not None:
            stop(validator)
        if server is not None:
            stop(server)


def run_crawler(build, urls, work, body, threads, perf=False, ship=False, vali=False, edits=(),
                name=None):
    name = name or "%s%d%s" % ("crawlship" if ship else "crawler", threads, "vali" if vali else "")
    work = os.path.join(work, name)
    # Done when the last record is written; the dispatcher hears of the last
    # items on the intake's next pass, after its back-off once the list is out.
    result, roles, records = crawler_session(
        build, urls, work, threads, lambda events, lines: lines() >= len(urls),
        FINISH_TIMEOUT, perf, ship, vali, edits)
    finished = finished_count(os.path.join(work, "dispatcher.jsonl"))
    if finished < len(urls):
        print("warning: crawler finished %d of %d" % (finished, len(urls)), file=sys.stderr)
    result.checked = check_pages(record_pairs(records), urls, body)
    result.roles = roles
    result.calls = fetch_calls(os.path.join(work, "dispatcher.jsonl"))
    return result


def run_idle(build, work, threads):
    """The crawler with nothing to fetch: its CPU cost per second of waiting."""
    result, roles, _ = crawler_session(build, [], os.path.join(work, "idle%d" % threads), threads,
                                       lambda events, lines: False, IDLE_SECONDS)
    result.roles = roles
    return result


def median(values):
    return statistics.median(values)


def spread(values, form):
    """Median and range of one figure over several runs, as text."""
    return "%s [%s-%s]" % (form % median(values), form % min(values), form % max(values))


def verdict(value, target, at_least):
    met = value >= target if at_least else value <= target
    return "met" if met else "MISSED"


def role_text(roles, scale, unit):
    return ", ".join("%s %.0f %s" % (k, v * scale, unit) for k, v in roles.items())


def report_table(results, pages):
    print("%-9s %7s %9s %9s %12s %9s %12s %12s  %s" % (
        "tool", "pages", "seconds", "pages/s", "cpu ms/1000", "rss MiB", "pps vs curl",
        "cpu vs curl", "output check"))
    curl = results.get("curl")
    for name, r in results.items():
        if name == "idle":
            continue
        pps = pages / r.elapsed
        cpu_ms = r.cpu / pages * 1e6
        vs = ("%12.2f %12.2f" % (pps / (pages / curl.elapsed), r.cpu / curl.cpu) if curl else
              "%12s %12s" % ("-", "-"))
        print("%-9s %7d %9.2f %9.0f %12.1f %9.1f %s  %s" % (
            name, pages, r.elapsed, pps, cpu_ms, r.rss / MIB, vs, r.checked))


def target_ratios(results):
    """(name, ratio, target, at least) of every target ratio the results
    allow; target None for a figure given beside them."""
    crawler, ship = results.get("crawler"), results.get("crawlship")
    vali = results.get("crawlervali")
    curl, scrapy = results.get("curl"), results.get("scrapy")
    rows = []
    if crawler and scrapy:
        rows.append(("crawler pages/s vs Scrapy", scrapy.elapsed / crawler.elapsed,
                     TARGET_PPS_VS_SCRAPY, True))
    if crawler and curl:
        rows.append(("crawler pages/s vs curl", curl.elapsed / crawler.elapsed,
                     TARGET_PPS_VS_CURL, True))
        rows.append(("crawler CPU per page vs curl", crawler.cpu / curl.cpu,
                     TARGET_CPU_VS_CURL, False))
    if ship and curl:
        rows.append(("crawlship CPU per page vs curl", ship.cpu / curl.cpu,
                     TARGET_SHIP_CPU_VS_CURL, False))
    if crawler and vali:
        rows.append(("pages/s with vali_check 1 vs without", crawler.elapsed / vali.elapsed,
                     TARGET_VALI_PPS, True))
        rows.append(("CPU per page with vali_check 1 vs without", vali.cpu / crawler.cpu, None,
                     False))
    return rows


def target_text(target, at_least):
    if target is None:
        return ""
    return "(target %s %.2fx)" % (">=" if at_least else "<=", target)


def report_targets(results):
    crawler4 = results.get("crawler4")
    print("targets (crawler = full path, %d download threads):" % CRAWLER_THREADS)
    for name, ratio, target, at_least in target_ratios(results):
        print("  %-42s %7.2fx  %-18s %s" % (name + ":", ratio, target_text(target, at_least),
                                            verdict(ratio, target, at_least) if target else ""))
    if crawler4:
        limit = RSS_THREADS * TARGET_RSS_PER_THREAD + TARGET_RSS_BASE
        print("  crawler peak RSS, %d threads: %7.1f MiB (target <= %.0f MiB)  %s" % (
            RSS_THREADS, crawler4.rss / MIB, limit / MIB, verdict(crawler4.rss, limit, False)))


def report_breakdown(results, pages):
    """Where the crawler's CPU goes: per thread role, and what is left once
    the cost of waiting (measured with nothing to fetch) is taken off."""
    crawler, idle, curl = results.get("crawler"), results.get("idle"), results.get("curl")
    if crawler:
        print("crawler CPU by thread: %s" % role_text(crawler.roles, 1e3, "ms"))
    if crawler and crawler.writes is not None:
        print("crawler write calls (files and sockets): %.0f per 10,000 pages" % (
            crawler.writes * 10000.0 / pages))
    if crawler and crawler.calls and crawler.calls[0]:
        calls, served, first, last = crawler.calls
        span = max((last - first) / 1e3, 1e-3)
        print("crawler FetchUrls: %d calls in %.2f s (%.0f per second), %.1f URLs per call;"
              " every URL reported back after %.2f s" % (
                  calls, span, calls / span, served / calls, crawler.reported or 0.0))
    if not idle:
        return
    rate = idle.cpu / idle.elapsed
    print("crawler idle, nothing to fetch for %.0f s: %.0f ms CPU per second (%s)" % (
        idle.elapsed, rate * 1e3, role_text(idle.roles, 1e3 / idle.elapsed, "ms/s")))
    if crawler:
        busy = max(crawler.cpu - rate * crawler.elapsed, 0.0)
        vs = " = %.2fx curl" % (busy / curl.cpu) if curl else ""
        print("crawler CPU per 1,000 pages less %.1f s of idle cost: %.1f ms%s" % (
            rate * crawler.elapsed, busy / pages * 1e6, vs))


def report_shipping(results, pages):
    """The records' way out: socket appender and log_server against the file."""
    crawler, ship = results.get("crawler"), results.get("crawlship")
    if not ship:
        return
    vs = " = %.2fx the run with records to a file" % (ship.cpu / crawler.cpu) if crawler else ""
    print("records shipped to log_server: crawler CPU per 1,000 pages %.1f ms%s; "
          "log_server %.1f ms" % (ship.cpu / pages * 1e6, vs, ship.server_cpu / pages * 1e6))


def report_rounds(rounds):
    """Each target ratio's median and range over the rounds; the verdict is
    the median's."""
    print("targets over %d rounds, median [range]:" % len(rounds))
    for i, (name, _, target, at_least) in enumerate(target_ratios(rounds[0])):
        values = [target_ratios(results)[i][1] for results in rounds]
        print("  %-42s %-24s %-18s %s" % (
            name + ":", spread(values, "%.2fx"), target_text(target, at_least),
            verdict(median(values), target, at_least) if target else ""))


def report(results, pages):
    report_table(results, pages)
    report_targets(results)
    report_breakdown(results, pages)
    report_shipping(results, pages)


def finish(nginx, work, keep):
    """Stops nginx (None when it never started), then removes the work
    folder or, with keep, names it."""
    if nginx is not None:
        nginx.terminate()
        nginx.wait(STOP_TIMEOUT)
    if keep:
        print("work directory: %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0], epilog=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build", help="build directory holding bin/")
    ap.add_argument("--pages", type=int, default=10000)
    ap.add_argument("--size", type=int, default=8192)
    ap.add_argument("--only", default=",".join(TOOLS),
                    help="comma-separated subset of %s" % ",".join(TOOLS))
    ap.add_argument("--rounds", type=int, default=1, help="runs of every chosen tool, in turn")
    ap.add_argument("--perf", action="store_true", help="profile the 2-thread crawler run")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    chosen = [t for t in TOOLS if t in args.only.split(",")]
    for binary in ("crawler", "dispatcher_sim", "log_server", "vali_sim"):
        if not os.path.exists(os.path.join(build, "bin", binary)):
            sys.exit("%s/bin/%s is missing: build the crawler, dispatcher_sim, log_server and "
                     "vali_sim targets" % (build, binary))
    ensure_packages(PACKAGES + ([PERF_PACKAGE] if args.perf else []))
    work = tempfile.mkdtemp(prefix="fetch_bench.")
    os.chmod(work, 0o755)
    nginx = None
    try:
        docroot = os.path.join(work, "www")
        body = page_body(args.size)
        make_site(docroot, args.pages, body)
        port = free_port()
        nginx = start_nginx(work, docroot, port)
        urls = ["http://127.0.0.1:%d/p/%d.html" % (port, i) for i in range(args.pages)]
        runners = {
            "crawler": lambda w: run_crawler(build, urls, w, body, CRAWLER_THREADS, args.perf),
            "crawler4": lambda w: run_crawler(build, urls, w, body, RSS_THREADS),
            "crawlship": lambda w: run_crawler(build, urls, w, body, CRAWLER_THREADS, ship=True),
            "curl": lambda w: run_curl(urls, w),
            "wget2": lambda w: run_wget2(urls, w),
            "scrapy": lambda w: run_scrapy(urls, w, body),
            "idle": lambda w: run_idle(build, w, CRAWLER_THREADS),
            "crawlervali": lambda w: run_crawler(build, urls, w, body, CRAWLER_THREADS, vali=True),
        }
        rounds = []
        for number in range(args.rounds):
            folder = os.path.join(work, "round%d" % number)
            os.makedirs(folder)
            turn = number % len(chosen)
            order = chosen[turn:] + chosen[:turn]
            results = {name: runners[name](folder) for name in order}
            if args.rounds > 1:
                print("round %d of %d:" % (number + 1, args.rounds))
            report({name: results[name] for name in chosen}, args.pages)
            sys.stdout.flush()
            rounds.append(results)
        if args.rounds > 1:
            report_rounds(rounds)
    finally:
        finish(nginx, work, args.keep)


if __name__ == "__main__":
    main()
