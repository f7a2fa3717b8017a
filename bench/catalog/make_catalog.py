#!/usr/bin/env python3
"""Writes a catalog of the published edition's shape: 111 collections, 8,736 files, 293 sources,
687 files with one mirror and a display name, about 3 MB of JSON. Deterministic.
usage: make_catalog.py OUTPUT.json"""
import hashlib, json, sys

SECTIONS = ["models"] * 18 + ["tools"] * 10 + ["reference"] * 49 + ["papers"] * 4 + ["learning"] * 10 + ["weights"] * 20
TIERS = [1] * 37 + [2] * 66 + [3] * 8
# files per collection: 111 collections, 8,736 files in all, a few very large ones
COUNTS = [4, 5, 4, 1, 3] + [2049, 1886, 578, 50] + [40] * 102
COUNTS[-1] += 8736 - sum(COUNTS)

def main(out):
    groups, mirrored, sources_total = [], 0, 0
    for gi in range(111):
        gid = ["first", "runners", "readers", "paperback", "paper-sample", "common-pile", "paper-pdf", "edu", "paper-text"][gi] if gi < 9 else f"collection-{gi:03d}"
        nsrc = 3 if gi < 71 else 2
        sources_total += nsrc
        files = []
        for fi in range(COUNTS[gi]):
            size = (gi * 7919 + fi * 104729) % 5_000_000_000 + (0 if gi or fi else 0)
            path = f"{gid}/shard-{fi // 100:03d}/part-{fi:05d}-of-{COUNTS[gi]:05d}.parquet"
            f = {"path": path, "size": size,
                 "sha256": hashlib.sha256(path.encode()).hexdigest(),
                 "url": f"https://publisher.example/{path}", "source": fi % nsrc}
            if mirrored < 687 and fi % 10 == 3:
                f["mirrors"] = [f"https://mirror.example/{path}"]
                f["name"] = f"Part {fi} of {gid}"
                mirrored += 1
            files.append(f)
        groups.append({"id": gid, "title": f"Collection {gi} \u00b7 benchmark", "note": "Benchmark collection. " * 3,
                       "use": "Benchmark use.", "tier": TIERS[gi], "section": SECTIONS[gi],
                       "bytes": sum(f["size"] for f in files), "trial": gi < 5, "count": len(files), "files": files,
                       "sources": [{"name": f"source {gi}.{s}", "url": f"https://publisher.example/{gid}/{s}",
                                    "rights": "CC-BY-4.0", "version": f"r{s}"} for s in range(nsrc)]})
    text = json.dumps({"edition": "2026.12", "groups": groups}, indent=1, ensure_ascii=False) + "\n"
    with open(out, "w", encoding="utf-8") as fh:
        fh.write(text)

if __name__ == "__main__":
    main(sys.argv[1])
