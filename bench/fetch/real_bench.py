#!/usr/bin/env python3
"""Real-content benchmark: crawler, curl and wget2 on the HTML of a documentation package.

    python3 bench/fetch/real_bench.py [--build DIR] [--rounds N] [--hosts N]
                                      [--pages N] [--only NAMES] [--perf] [--keep]

Every .html file of Debian's Boost documentation (libboost-doc, installed with
apt-get when missing: about 3,800 real pages of 15 KB on average) is served by
nginx on 127.0.0.1 with gzip on, under HOSTS names (8 by default) of the
reserved "test" domain, the pages dealt to the names in turn. The same URL
list is fetched, asking for gzip, by
  - crawler: 2 download threads, dispatcher_sim handing out each URL with the
    address 127.0.0.1 (so it never resolves a name), records to a file;
  - curl --parallel --parallel-max 64 --compressed, every name pinned with
    --resolve, pages to /dev/null;
  - wget2 --max-threads=64 --compression=gzip, pages to files, run in a
    mount namespace of its own whose /etc/hosts names the hosts (wget2 has
    no option to pin an address).
nginx answers a name it does not serve with 421, so a wrong Host header
shows as a failed page. The crawler's records, decoded as the record tool
decodes them, and wget2's files are compared with the files on disk.

The tools run in turn, ROUNDS times (3 by default), the order rotated each
round, since other work on the machine makes single runs noisy. Printed per
round and tool: pages/s, whole-process CPU (user + sys) per 1,000 pages, peak
RSS and the output check; then the median over the rounds with its range, of
each figure and of the ratios to curl taken within each round, and the
target: crawler CPU per page at most 3.0x curl's.

--perf profiles one more run of each tool with perf (call graphs) and prints
its samples by kind and by library. Nothing leaves loopback.
"""

import argparse
import glob
import os
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "records"))
import fetch_bench as fb  # noqa: E402
import records as rec  # noqa: E402

# The package that depends on the current Boost documentation, on Debian 12
# (1.74) as on 13 (1.83); the pages are in the versioned package's folder.
DOC_PACKAGE = ("libboost-doc", "/usr/share/doc/libboost-doc")
DOC_ROOT = "/usr/share/doc"
DOC_FOLDERS = "libboost*-doc"
DOMAIN = "fetchbench.test"
HOSTS = 8
ROUNDS = 3
TOOLS = ("crawler", "curl", "wget2")
TARGET_CPU_VS_CURL = 3.0


def doc_pages(limit):
    """Paths below DOC_ROOT of the package's HTML files, in name order."""
    found = []
    for folder in sorted(glob.glob(os.path.join(DOC_ROOT, DOC_FOLDERS))):
        for top, dirs, names in os.walk(folder):
            dirs.sort()
            found.extend(os.path.relpath(os.path.join(top, n), DOC_ROOT) for n in sorted(names)
                         if n.endswith(".html") and os.path.isfile(os.path.join(top, n)))
    return found[:limit] if limit else found


def host_names(hosts):
    return ["doc%d.%s" % (i, DOMAIN) for i in range(hosts)]


def site_urls(pages, names, port):
    return ["http://%s:%d/%s" % (names[i % len(names)], port, urllib.parse.quote(path))
            for i, path in enumerate(pages)]


def servers(names, port):
    """One server block per name, gzip on, and a default one refusing others."""
    listen = "127.0.0.1:%d" % port
    blocks = ["server { listen %s default_server; return 421; }" % listen]
    blocks += ["server { listen %s; server_name %s; root %s; gzip on; }" % (listen, name, DOC_ROOT)
               for name in names]
    return "\n  ".join(blocks)


def disk_page(url):
    """The file behind a URL of this site, or None."""
    path = urllib.parse.unquote(urllib.parse.urlsplit(url).path).lstrip("/")
    try:
        with open(os.path.join(DOC_ROOT, path), "rb") as fp:
            return fp.read()
    except OSError:
        return None


def check_records(records_file, urls):
    """Counts the URLs whose record carries, decoded, the file of the page
    last fetched for it (durl: a meta refresh may have led elsewhere)."""
    wanted = set(urls)
    damage = rec.Damage()
    cut = 0
    for _, _, record in rec.read_records([records_file], damage):
        url = record.get("url")
        if url not in wanted:
            continue
        try:
            page = rec.page_bytes(record)
        except ValueError:
            continue
        disk = disk_page(record.get("durl") or url)
        if record.get("errno") != 0 or disk is None:
            continue
        # A page past download_max_length is kept up to the cap (and the
        # rest of the piece that crossed it): exact as far as it goes.
        if record.get("cuthtmlflag") == 1 and len(page) < len(disk) and disk.startswith(page):
            cut += 1
            wanted.discard(url)
        elif page == disk:
            wanted.discard(url)
    return "%d/%d exact%s%s" % (len(urls) - len(wanted), len(urls),
                                " (%d cut at the byte cap)" % cut if cut else "",
                                ", %d damaged" % damage.count if damage.count else "")


def check_files(out, urls):
    """Counts the URLs whose file, as wget2 stored it below out/host:port/
    (or out/host/), is the file on disk."""
    good = 0
    for url in urls:
        parts = urllib.parse.urlsplit(url)
        path = urllib.parse.unquote(parts.path).lstrip("/")
        for top in (parts.netloc, parts.hostname):
            try:
                with open(os.path.join(out, top, path), "rb") as fp:
                    if fp.read() == disk_page(url):
                        good += 1
                        break
            except OSError:
                continue
    return "%d/%d exact" % (good, len(urls))


def hosts_wrapper(work, names):
    """A command prefix giving the command a mount namespace whose /etc/hosts
    names the hosts (127.0.0.1) and nothing else."""
    hosts = os.path.join(work, "hosts")
    fb.write_lines(hosts, ["127.0.0.1 localhost"] + ["127.0.0.1 %s" % n for n in names])
    return ["unshare", "--mount", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', hosts]


def curl_options(names, port):
    pins = ["%s:%d:127.0.0.1" % (n, port) for n in names]
    return ["--compressed"] + [o for pin in pins for o in ("--resolve", pin)]


def run_crawler(build, urls, work, perf=False):
    result, roles, records = fb.crawler_session(
        build, urls, work, fb.CRAWLER_THREADS, lambda events, lines: lines() >= len(urls),
        fb.FINISH_TIMEOUT, perf)
    result.checked = check_records(records, urls)
    result.roles = roles
    return result


def run_wget2(urls, work, names, wrapper=()):
    result = fb.run_wget2(urls, work, ["--compression=gzip", "--force-directories"],
                          list(wrapper) + hosts_wrapper(work, names))
    result.checked = check_files(os.path.join(work, "wget2-out"), urls)
    return result


def runners(build, urls, names, port):
    """Tool name -> function of a fresh work folder returning a Result."""
    return {
        "crawler": lambda work: run_crawler(build, urls, os.path.join(work, "crawler")),
        "curl": lambda work: fb.run_curl(urls, work, curl_options(names, port)),
        "wget2": lambda work: run_wget2(urls, work, names),
    }


def print_round(number, results, pages):
    curl = results.get("curl")
    for name, r in results.items():
        vs = " = %.2fx curl" % (r.cpu / curl.cpu) if curl and name != "curl" else ""
        print("round %d  %-8s %8.0f pages/s %8.1f ms CPU/1000 pages%s %7.1f MiB  %s" % (
            number, name, pages / r.elapsed, r.cpu / pages * 1e6, vs, r.rss / fb.MIB, r.checked))
    sys.stdout.flush()


def print_summary(rounds, pages):
    names = [n for n in TOOLS if n in rounds[0]]
    print("median [range] over %d rounds:" % len(rounds))
    for name in names:
        print("  %-8s pages/s %s, CPU ms/1000 pages %s, peak RSS MiB %s" % (
            name, fb.spread([pages / r[name].elapsed for r in rounds], "%.0f"),
            fb.spread([r[name].cpu / pages * 1e6 for r in rounds], "%.1f"),
            fb.spread([r[name].rss / fb.MIB for r in rounds], "%.1f")))
    if "curl" not in names:
        return
    for name in names:
        if name != "curl":
            print("  %-8s CPU per page vs curl %s, pages/s vs curl %s" % (
                name, fb.spread([r[name].cpu / r["curl"].cpu for r in rounds], "%.2fx"),
                fb.spread([r["curl"].elapsed / r[name].elapsed for r in rounds], "%.2fx")))
    if "crawler" in names:
        ratios = [r["crawler"].cpu / r["curl"].cpu for r in rounds]
        median = fb.median(ratios)
        print("target: crawler CPU per page at most %.1fx curl's: %.2fx  %s" % (
            TARGET_CPU_VS_CURL, median, fb.verdict(median, TARGET_CPU_VS_CURL, False)))


def profile(build, urls, names, port, work, chosen):
    """One more run of each tool under perf, printed by kind and library."""
    folder = os.path.join(work, "perf")
    os.makedirs(folder)
    if "crawler" in chosen:
        run_crawler(build, urls, os.path.join(folder, "crawler"), perf=True)
    commands = {
        "curl": lambda perf: fb.run_curl(urls, folder, curl_options(names, port), perf),
        "wget2": lambda perf: run_wget2(urls, folder, names, perf),
    }
    for name in (n for n in ("curl", "wget2") if n in chosen):
        out = os.path.join(folder, name + ".perf.data")
        commands[name](fb.perf_wrapper(out))
        fb.print_profile(out, name)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0], epilog=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build", help="build directory holding bin/")
    ap.add_argument("--rounds", type=int, default=ROUNDS)
    ap.add_argument("--hosts", type=int, default=HOSTS)
    ap.add_argument("--pages", type=int, default=0, help="at most this many pages (0: all)")
    ap.add_argument("--only", default=",".join(TOOLS),
                    help="comma-separated subset of %s" % ",".join(TOOLS))
    ap.add_argument("--perf", action="store_true", help="profile one more run of each tool")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    chosen = [t for t in TOOLS if t in args.only.split(",")]
    for binary in ("crawler", "dispatcher_sim"):
        if not os.path.exists(os.path.join(build, "bin", binary)):
            sys.exit("%s/bin/%s is missing: build the crawler and dispatcher_sim targets"
                     % (build, binary))
    wanted = [p for p in fb.PACKAGES if p[0] != "python3-scrapy"] + [DOC_PACKAGE]
    fb.ensure_packages(wanted + ([fb.PERF_PACKAGE] if args.perf else []))
    pages = doc_pages(args.pages)
    if not pages:
        sys.exit("no HTML pages below %s/%s" % (DOC_ROOT, DOC_FOLDERS))
    work = tempfile.mkdtemp(prefix="real_bench.")
    os.chmod(work, 0o755)
    nginx = None
    try:
        names = host_names(args.hosts)
        port = fb.free_port()
        nginx = fb.start_nginx(work, DOC_ROOT, port, servers(names, port))
        urls = site_urls(pages, names, port)
        size = sum(os.path.getsize(os.path.join(DOC_ROOT, p)) for p in pages)
        print("%d pages, %.1f KB on average, on %d host names" % (
            len(pages), size / len(pages) / 1024, len(names)))
        run = runners(build, urls, names, port)
        rounds = []
        for number in range(args.rounds):
            order = chosen[number % len(chosen):] + chosen[:number % len(chosen)]
            results = {}
            for name in order:
                folder = os.path.join(work, "round%d" % number, name)
                os.makedirs(folder)
                results[name] = run[name](folder)
            rounds.append(results)
            print_round(number + 1, results, len(urls))
        print_summary(rounds, len(urls))
        if args.perf:
            profile(build, urls, names, port, work, chosen)
    finally:
        fb.finish(nginx, work, args.keep)


if __name__ == "__main__":
    main()
