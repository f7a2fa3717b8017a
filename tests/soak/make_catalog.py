#!/usr/bin/env python3
"""Writes a test catalog and the publisher's tree that serves it, both from a fixed seed, so a
build can embed the catalog and a test can serve the same bytes again.

Usage: make_catalog.py --out DIR --port N --small COUNT [--large SIZE,...] [--seed S]

DIR/catalog.json lists one collection "soak" with COUNT small files (0 to 16 KiB, spread over
folders of 100) and one large file per SIZE; DIR/publisher/ holds the files under the same
paths. DIR/expected.json maps each path to its SHA-256, for the checks of the soak."""

import argparse
import hashlib
import json
import os
import random


def content(seed, path, size):
    # A stream of SHA-256 blocks keyed by the path: fast, and no two files alike.
    out = bytearray()
    block = hashlib.sha256(("%s/%s" % (seed, path)).encode()).digest()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block * 64  # 2 KiB per round
    return bytes(out[:size])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--small", type=int, required=True)
    parser.add_argument("--large", default="")
    parser.add_argument("--seed", default="quillmere")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    entries = []
    for i in range(args.small):
        size = 0 if i == 0 else rng.randint(1, 16384)
        entries.append(("soak/s%02d/file-%05d.bin" % (i // 100, i), size))
    for i, size in enumerate(s for s in args.large.split(",") if s):
        entries.append(("soak/large/big-%d.bin" % i, int(size)))
    base = "https://127.0.0.1:%d/" % args.port
    files, expected = [], {}
    for path, size in entries:
        data = content(args.seed, path, size)
        target = os.path.join(args.out, "publisher", path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        digest = hashlib.sha256(data).hexdigest()
        expected[path] = digest
        files.append({"path": path, "size": size, "sha256": digest, "url": base + path, "source": 0})
    group = {
        "id": "soak", "title": "Soak", "note": "Test collection.", "use": "Tests only.",
        "tier": 1, "section": "tools", "bytes": sum(s for _, s in entries), "trial": True,
        "count": len(files), "files": files,
        "sources": [{"name": "test", "url": base, "rights": "CC0-1.0", "version": "1"}],
    }
    with open(os.path.join(args.out, "catalog.json"), "w") as f:
        json.dump({"edition": "2026.12", "groups": [group]}, f, indent=1)
    with open(os.path.join(args.out, "expected.json"), "w") as f:
        json.dump(expected, f)


if __name__ == "__main__":
    main()
