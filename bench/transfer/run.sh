#!/usr/bin/env bash
# Fetch benchmark: files served over HTTPS on loopback by nginx (a certificate from a test
# authority made here; one port offers HTTP/2, another only HTTP/1.1), fetched by the program's
# own fetch run and by its peers.
#   large:  one 1 GiB file, 1 job: ours vs `curl -o`, and vs `curl -o` followed by `sha256sum`;
#           six 256 MiB files, 6 jobs, each file from a one-worker nginx of its own: ours vs
#           `aria2c -x1 -j6`, and our peak memory
#   small:  2,000 files of 64 KiB, 6 jobs: ours vs `curl -Z --parallel-max 6`, over HTTP/1.1
#           and over HTTP/2, best of five (the cost per file; ours syncs each file and its
#           journal line, curl syncs nothing)
#   memory: the peak memory of a fetch run of 100 and of 10,000 files of 1 KiB, median of three
# Usage: bench/transfer/run.sh [build folder] [destination parent] [cases]
# cases: "all" (default) or a comma-separated list of the names above. The data (2.5 GiB of
# random bytes for the large cases) and the downloads live under <build folder>/bench-transfer,
# or the downloads under the given destination parent (for example a tmpfs, to leave the
# drive's write-back out of the figures). Prints the times and the ratios of one run.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$build/bench-transfer
out=${2:-$work}/bench-transfer-out
cases=,${3:-all},
wants() { [ "$cases" = ",all," ] || [[ "$cases" == *",$1,"* ]]; }
ninja -C "$build" bench_transfer_fetch >/dev/null
driver=$build/bench/transfer/bench_transfer_fetch

mkdir -p "$work/www/big" "$work/www/six" "$work/certs" "$out"

# Test data, made once and kept for later runs.
make_file() {  # path, size
  if [ ! -f "$1" ] || [ "$(stat -c %s "$1")" != "$2" ]; then
    head -c "$2" /dev/urandom >"$1.tmp" && mv "$1.tmp" "$1"
  fi
  [ -f "$1.sha" ] && [ "$1.sha" -nt "$1" ] || sha256sum "$1" | cut -d' ' -f1 >"$1.sha"
}
make_many() {  # folder, count, size: count random files with their .sha files, in one process
  [ -f "$work/www/$1/s$2.bin.sha" ] && return
  python3 - "$work/www/$1" "$2" "$3" <<'PY'
import hashlib, os, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(folder, exist_ok=True)
for i in range(1, count + 1):
    data = os.urandom(size)
    with open(os.path.join(folder, "s%d.bin" % i), "wb") as f:
        f.write(data)
    with open(os.path.join(folder, "s%d.bin.sha" % i), "w") as f:
        f.write(hashlib.sha256(data).hexdigest() + "\n")
PY
}
if wants large; then
  make_file "$work/www/big/one.bin" $((1 << 30))
  for i in 1 2 3 4 5 6; do make_file "$work/www/six/f$i.bin" $((256 << 20)); done
fi
wants small && make_many small64k 2000 65536
wants memory && make_many tiny 10000 1024
chmod -R a+rX "$work/www"

# A test authority and a server certificate for 127.0.0.1.
certs=$work/certs
bash "$root/tools/test-ca/make-certs" "$certs" "Quillmere bench certificate authority"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
port1=$(free_port)
. "$root/bench/transfer/nginx.sh"
nginx_conf "$work" "$certs" "127.0.0.1:$port" "127.0.0.1:$port1" 2
nginx -p "$work" -c "$work/nginx.conf"
pidfiles=("$work/nginx.pid")
trap 'for f in "${pidfiles[@]}"; do kill "$(cat "$f")" 2>/dev/null || true; done' EXIT
# The six large files come from six nginx of one worker each, one file each. From one nginx
# with two workers, each worker encrypts at about 600 MB/s and the run lasted as long as the
# worker that had accepted more of the six connections took (3 and 3: 1.1 s, 5 and 1: 1.9 s),
# and which worker accepts a connection hangs on the connects' timing to a tenth of a
# millisecond: the figure measured that draw more than the client.
six_ports=()
if wants large; then
  for i in 1 2 3 4 5 6; do
    six=$work/six-server-$i
    six_ports+=("$(free_port)")
    mkdir -p "$six" && ln -sfn "$work/www" "$six/www"
    nginx_conf "$six" "$certs" "127.0.0.1:${six_ports[-1]}" "127.0.0.1:$(free_port)" 1
    nginx -p "$six" -c "$six/nginx.conf"
    pidfiles+=("$six/nginx.pid")
  done
fi
for _ in $(seq 50); do
  curl -s -o /dev/null --cacert "$certs/ca.pem" "https://127.0.0.1:$port1/" && break
  sleep 0.1
done

export SSL_CERT_FILE=$certs/ca.pem
unset SSL_CERT_DIR https_proxy HTTPS_PROXY all_proxy ALL_PROXY

list() {  # folder, port -> driver list lines
  for f in "$work/www/$1"/*.bin; do
    name=$(basename "$f")
    echo "bench/$1/$name $(stat -c %s "$f") $(cat "$f.sha") https://127.0.0.1:$2/$1/$name"
  done
}
curl_config() {  # driver list, output folder -> a curl config that fetches every file
  awk -v out="$2" '{ n = split($4, p, "/"); printf "url = \"%s\"\noutput = \"%s/%s\"\n", $4, out, p[n] }' "$1"
}

# Each round writes into a folder of its own. The small case keeps its rounds' folders until the
# end: on ext4 without a journal, creating a file scans past every inode of its group that was
# freed in the last few minutes, so removing 2,000 files before each round made every later
# round slower than the one before (for ours far more than for curl).
round=0
fresh() {  # [keep]: leave the earlier rounds' folders in place
  [ "${1:-}" = keep ] || rm -rf "$out"/run-*
  round=$((round + 1))
  run=$out/run-$round
  mkdir -p "$run"
  sync
}
seconds() {  # command... -> wall seconds on stdout, the command's output discarded
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>"$out/last-stderr" || { cat "$out/last-stderr" >&2; exit 1; }
  t1=$(date +%s.%N)
  python3 -c "print($t1 - $t0)"
}

ratio() { python3 -c "print($1 / $2)"; }
best() { python3 -c "print($2 if $1 == 0 else min($1, $2))"; }
peak_mb() { awk -F': ' '/Maximum resident set size/ {print $2 / 1000}' "$1"; }

if wants large; then
  list big "$port" >"$work/big.list"
  list six "$port" | awk -v ports="${six_ports[*]}" \
    'BEGIN { split(ports, p, " ") } { sub(/:[0-9]+\//, ":" p[NR] "/", $4); print }' >"$work/six.list"
  sed 's/.* //' "$work/six.list" >"$work/six.urls"
  fresh; ours1=$(seconds "$driver" "$run" 1 "$work/big.list")
  cmp "$run/Library/bench/big/one.bin" "$work/www/big/one.bin"
  fresh; curl1=$(seconds curl -sS --cacert "$certs/ca.pem" -o "$run/one.bin" "https://127.0.0.1:$port/big/one.bin")
  fresh; curlsha1=$(seconds sh -c "curl -sS --cacert '$certs/ca.pem' -o '$run/one.bin' 'https://127.0.0.1:$port/big/one.bin' && sha256sum '$run/one.bin'")
  fresh; ours6=$(seconds /usr/bin/time -v -o "$out/time-v.txt" "$driver" "$run" 6 "$work/six.list")
  peak6=$(peak_mb "$out/time-v.txt")
  fresh; aria6=$(seconds aria2c -x1 -j6 --ca-certificate="$certs/ca.pem" -d "$run" -i "$work/six.urls" \
    --console-log-level=warn --summary-interval=0 --download-result=hide --allow-overwrite=true)
  printf '1 GiB, 1 job:        ours %.2f s   curl -o %.2f s   curl -o + sha256sum %.2f s\n' "$ours1" "$curl1" "$curlsha1"
  printf '  ours / curl -o              %.3f   (target at most 1.15)\n' "$(ratio "$ours1" "$curl1")"
  printf '  ours / (curl -o + sha256sum) %.3f\n' "$(ratio "$ours1" "$curlsha1")"
  printf '6 x 256 MiB, 6 jobs: ours %.2f s   aria2c -x1 -j6 %.2f s\n' "$ours6" "$aria6"
  printf '  ours / aria2c               %.3f\n' "$(ratio "$ours6" "$aria6")"
  printf '  peak memory of ours         %.1f MB   (target under 64 MB)\n' "$peak6"
fi

if wants small; then
  list small64k "$port1" >"$work/small-1.1.list"
  list small64k "$port" >"$work/small-2.list"
  # Best of five rounds. Each round runs ours and curl over HTTP/1.1, then both over HTTP/2,
  # so that a busy spell of the machine's disk or cores hits both programs and both
  # protocols alike.
  declare -A ours=([1.1]=0 [2]=0) peer=([1.1]=0 [2]=0)
  for _ in 1 2 3 4 5; do
    for proto in 1.1 2; do
      fresh keep; t=$(seconds "$driver" "$run" 6 "$work/small-$proto.list")
      ours[$proto]=$(best "${ours[$proto]}" "$t")
      [ "$(ls "$run/Library/bench/small64k" | wc -l)" = 2000 ]
      fresh keep; curl_config "$work/small-$proto.list" "$run" >"$work/small.curl"
      t=$(seconds curl -sS -Z --parallel-max 6 "--http$proto" --cacert "$certs/ca.pem" -K "$work/small.curl")
      peer[$proto]=$(best "${peer[$proto]}" "$t")
    done
  done
  for proto in 1.1 2; do
    printf '2000 x 64 KiB, 6 jobs, HTTP/%s: ours %.2f s   curl -Z --parallel-max 6 %.2f s\n' \
      "$proto" "${ours[$proto]}" "${peer[$proto]}"
    printf '  ours / curl -Z              %.3f   (target at most 2.0)\n' \
      "$(ratio "${ours[$proto]}" "${peer[$proto]}")"
  done
fi

if wants memory; then
  list tiny "$port" | sort -t' ' -k1,1V >"$work/tiny.list"
  head -n 100 "$work/tiny.list" >"$work/tiny100.list"
  # The peak of one run moves by a few percent with the threads' timing (which of their heaps
  # takes each allocation): the median of three runs of each size, taken in turns.
  declare -A peaks=([100]="" [10k]="") secs=([100]="" [10k]="")
  for _ in 1 2 3; do
    for n in 100 10k; do
      l=$work/tiny.list
      [ $n = 100 ] && l=$work/tiny100.list
      fresh; secs[$n]+=" $(seconds /usr/bin/time -v -o "$out/time-$n.txt" "$driver" "$run" 6 "$l")"
      peaks[$n]+=" $(peak_mb "$out/time-$n.txt")"
    done
  done
  median() { printf '%s\n' $1 | sort -g | sed -n 2p; }
  m100=$(median "${peaks[100]}")
  m10k=$(median "${peaks[10k]}")
  printf 'peak memory, 1 KiB files, 6 jobs, median of 3: 100 files %.1f MB (%.2f s)   10,000 files %.1f MB (%.2f s)\n' \
    "$m100" "$(median "${secs[100]}")" "$m10k" "$(median "${secs[10k]}")"
  printf '  runs: 100 files%s MB; 10,000 files%s MB\n' "${peaks[100]}" "${peaks[10k]}"
  printf '  10,000 / 100                %.3f   (target at most 1.3)\n' "$(ratio "$m10k" "$m100")"
fi
rm -rf "$out"/run-*
