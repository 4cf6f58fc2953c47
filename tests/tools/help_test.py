#!/usr/bin/env python3
"""The simulators' --help texts describe every option they take: each option
is listed at the start of a line with the text that says what it does.

    help_test.py --bin BIN_DIR --http-sim PATH"""

import argparse
import re
import subprocess
import sys
import unittest

ARGS = None

# Every option each tool takes.
OPTIONS = {
    "dnscache_sim": ["--hosts", "--port", "--no-handshake-reply", "--close-after",
                     "--delay-ms", "--extra-frame", "--trickle-ms", "--zero-length-reply",
                     "--help"],
    "http_sim": ["--bind", "--http", "--https", "--http-proxy", "--socks5", "--cert-dir",
                 "--routes", "--log", "--ready-file", "--help"],
}


def help_text(tool):
    cmd = ([sys.executable, ARGS.http_sim] if tool == "http_sim"
           else ["%s/%s" % (ARGS.bin, tool)])
    done = subprocess.run(cmd + ["--help"], capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise AssertionError("%s --help exited %d: %s" % (tool, done.returncode, done.stderr))
    return done.stdout


def described(text, option):
    """The description of `option`: the text after it (and its argument) on
    its own line, or on the next line when the option's line has none."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"^\s+(?:-\w, )?%s(?:[ =][A-Z_]+)?(?:, -\w)?(\s+(.*))?$" % re.escape(option),
                     line)
        if not m:
            continue
        if m.group(2):
            return m.group(2).strip()
        if i + 1 < len(lines) and re.match(r"^\s{8,}\S", lines[i + 1]):
            return lines[i + 1].strip()
    return ""


class HelpTest(unittest.TestCase):
    def test_every_option_is_described(self):
        for tool, options in OPTIONS.items():
            text = help_text(tool)
            for option in options:
                with self.subTest(tool=tool, option=option):
                    self.assertTrue(described(text, option), text)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--http-sim", required=True)
    ARGS, rest = parser.parse_known_args()
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
