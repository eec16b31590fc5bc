#!/usr/bin/env python3
"""Writes a large snippet library as an XML property list with plistlib.

100 groups of 1,000 snippets each, about 60 MB, with non-ASCII text and the
characters XML escapes. Usage: make_library_plist.py OUTPUT [GROUPS SNIPPETS]
"""
import datetime
import os
import plistlib
import random
import sys
import uuid

WORDS = [
    "reply", "thanks", "meeting", "address", "signature", "Grüße", "café", "naïve", "façade", "日本語",
    "привет", "emoji 😀", "R&D", "a < b", "c > d", "<tag>", "&amp;", "Tom & Jerry", "tab\there", "quote \"x\"",
    "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "lorem", "ipsum", "dolor", "sit", "amet",
]


def text(rng, words):
    return " ".join(rng.choice(WORDS) for _ in range(words))


def snippet(rng, group, index, base):
    created = base + datetime.timedelta(seconds=rng.randrange(0, 400_000_000))
    return {
        "abbreviation": "%s%d.%d" % (rng.choice(["x", "qq", ";", "é"]), group, index),
        "plainText": text(rng, 14) + "\n" + text(rng, 5),
        "label": text(rng, 4),
        "UID": str(uuid.UUID(int=rng.getrandbits(128))).upper(),
        "creationDate": created,
        "modificationDate": created + datetime.timedelta(seconds=rng.randrange(0, 10_000_000)),
        "useCount": rng.randrange(0, 100_000),
        "enabled": rng.random() < 0.9,
    }


def library(groups, snippets):
    rng = random.Random(2001)
    base = datetime.datetime(1998, 1, 1)
    return {
        "version": 3,
        "groups": [
            {
                "name": "Group %d – %s" % (g, text(rng, 2)),
                "UID": str(uuid.UUID(int=rng.getrandbits(128))).upper(),
                "expanded": g % 2 == 0,
                "snippets": [snippet(rng, g, i, base) for i in range(snippets)],
            }
            for g in range(groups)
        ],
    }


def main():
    output = sys.argv[1]
    groups = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    snippets = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    data = plistlib.dumps(library(groups, snippets), fmt=plistlib.FMT_XML)
    # Written aside and renamed, so an interrupted run leaves no partial file.
    with open(output + ".tmp", "wb") as f:
        f.write(data)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
