#!/usr/bin/env python3
"""Writes the seed inputs of the spool fuzz target (corpus/spool): entries
of a kind byte, a 16-bit big-endian length and content, as spool_fuzz.cc
reads them. Run from anywhere; rewrites the folder's seeds."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "spool")


def entry(kind, content):
    return bytes([kind]) + struct.pack(">H", len(content)) + content


SEEDS = {
    "empty": b"",
    "intact_segment": entry(3, b"first frame|second frame"),
    "intact_then_position": entry(3, b"aaaaaaaaaabbbbbbbbbb") + entry(4, b"1 22\n"),
    "position_inside_a_record": entry(3, b"aaaaaaaaaabbbbbbbbbb") + entry(4, b"1 7\n"),
    "position_negative": entry(3, b"aaaaaaaaaabbbbbbbbbb") + entry(4, b"-1 0\n"),
    "garbage_between_records": entry(3, b"one|two") + entry(0, b"\x00\xff garbage KSP1\xff\xff\xff\xff")
    + entry(3, b"three|four"),
    "two_segments_damaged_first": entry(0, b"KSP1\x00\x00\x00\x05\x00\x00\x00\x00hello")
    + entry(13, b"five|six"),
    "strangers": entry(5, b"old") + entry(6, b"odd") + entry(7, b"overflow") + entry(8, b"")
    + entry(9, b""),
}


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
