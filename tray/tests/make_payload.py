#!/usr/bin/python3
"""Writes update-server payloads: for each FILE, a raw LZMA stream (lc 3, lp 0, pb 2, 16 MiB
dictionary, with an end mark) named after the digest text of FILE in FOLDER, and the digest
text on standard output, one line per file.

    make_payload.py [--lower] FOLDER FILE...

The digest text is the MD5 digest with each byte taken modulo 255, as upper-case hexadecimal
(lower case with --lower, for lists written so).
"""
import hashlib
import lzma
import os
import sys

FILTERS = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 24, "lc": 3, "lp": 0, "pb": 2}]


def digest_text(data):
    return "".join("%02X" % (b % 255) for b in hashlib.md5(data).digest())


def main():
    args = sys.argv[1:]
    lower = args and args[0] == "--lower"
    if lower:
        args = args[1:]
    folder, files = args[0], args[1:]
    for name in files:
        with open(name, "rb") as source:
            data = source.read()
        text = digest_text(data)
        if lower:
            text = text.lower()
        with open(os.path.join(folder, text), "wb") as payload:
            payload.write(lzma.compress(data, format=lzma.FORMAT_RAW, filters=FILTERS))
        print(text)


if __name__ == "__main__":
    main()
