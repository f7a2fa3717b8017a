#!/usr/bin/env bash
# Catalog load: `quillmere version` and `quillmere list` built with a catalog of the published
# edition's size (make_catalog.py), against the floor `gzip -dc | sha256sum` of the same catalog,
# in one run. Two builds of the program are timed:
#   shipped:     the self-contained executable as scripts/release builds it (its libraries from
#                scripts/deps/build-deps, cached), the program users run;
#   development: the build folder's program, which binds about forty shared libraries (libcurl's
#                TLS, LDAP, SSH and Kerberos ones among them) before main starts.
# Usage: bench/catalog/run.sh [build folder] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-30}

cmake --build "$build" --target quillmere_bench_catalog >/dev/null
catalog=$build/bench/catalog/catalog.json
prefix=$(bash "$root/scripts/deps/build-deps" linux-static | tail -n 1)
shipped=$build/bench/catalog/shipped
cmake -S "$root" -B "$shipped" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_STATIC=ON \
  -DQUILLMERE_DEPS_PREFIX="$prefix" -DQUILLMERE_TESTS=OFF -DQUILLMERE_BENCH=OFF \
  -DQUILLMERE_CATALOG="$catalog" >/dev/null
cmake --build "$shipped" --target quillmere >/dev/null

python3 "$here/run.py" "$catalog" "$runs" "shipped=$shipped/quillmere" \
  "development=$build/bench/catalog/program/quillmere"
