#!/usr/bin/env bash
# Fetch benchmark: files served over HTTPS on loopback by nginx (HTTP/2, a certificate from a
# test authority made here), fetched by the program's own fetch run and by its peers.
#   1. one 1 GiB file, 1 job:   ours vs `curl -o`, and vs `curl -o` followed by `sha256sum`
#   2. six 256 MiB files, 6 jobs: ours vs `aria2c -x1 -j6`, and our peak memory
#   3. a thousand 4 KiB files, 2 jobs: ours vs `aria2c -x1 -j2` (the cost per file)
# Usage: bench/transfer/run.sh [build folder] [destination parent]
# The data (2.5 GiB of random bytes) and the downloads live under <build folder>/bench-transfer,
# or the downloads under the given destination parent (for example a tmpfs, to leave the
# drive's write-back out of the figures). Prints the times and the ratios of one run.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$build/bench-transfer
out=${2:-$work}/bench-transfer-out
ninja -C "$build" bench_transfer_fetch >/dev/null
driver=$build/bench/transfer/bench_transfer_fetch

mkdir -p "$work/www/big" "$work/www/six" "$work/certs" "$out"
chmod -R a+rX "$work/www"

# Test data, made once and kept for later runs.
make_file() {  # path, size
  if [ ! -f "$1" ] || [ "$(stat -c %s "$1")" != "$2" ]; then
    head -c "$2" /dev/urandom >"$1.tmp" && mv "$1.tmp" "$1"
  fi
  [ -f "$1.sha" ] && [ "$1.sha" -nt "$1" ] || sha256sum "$1" | cut -d' ' -f1 >"$1.sha"
}
make_file "$work/www/big/one.bin" $((1 << 30))
for i in 1 2 3 4 5 6; do make_file "$work/www/six/f$i.bin" $((256 << 20)); done
mkdir -p "$work/www/small"
if [ ! -f "$work/www/small/s1000.bin.sha" ]; then
  for i in $(seq 1000); do make_file "$work/www/small/s$i.bin" 4096; done
fi

# A test authority and a server certificate for 127.0.0.1.
certs=$work/certs
if [ ! -f "$certs/server.pem" ]; then
  ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout "$certs/ca.key" -out "$certs/ca.pem" -days 30 \
    -subj "/CN=Quillmere Bench Authority" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req "${ec[@]}" -keyout "$certs/server.key" -out "$certs/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$certs/server.ext"
  openssl x509 -req -in "$certs/server.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial \
    -out "$certs/server.pem" -days 30 -extfile "$certs/server.ext" 2>/dev/null
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root;"
cat >"$work/nginx.conf" <<EOF
$user_line
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  types { application/octet-stream bin; }
  server {
    listen 127.0.0.1:$port ssl http2;
    ssl_certificate $certs/server.pem;
    ssl_certificate_key $certs/server.key;
    root $work/www;
  }
}
EOF
mkdir -p "$work/logs"
nginx -p "$work" -c "$work/nginx.conf"
trap 'kill "$(cat "$work/nginx.pid")" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  curl -s -o /dev/null --cacert "$certs/ca.pem" "https://127.0.0.1:$port/big/one.bin" -r 0-0 && break
  sleep 0.1
done

export SSL_CERT_FILE=$certs/ca.pem
unset SSL_CERT_DIR https_proxy HTTPS_PROXY all_proxy ALL_PROXY

list() {  # folder -> driver list lines
  for f in "$work/www/$1"/*.bin; do
    name=$(basename "$f")
    echo "bench/$1/$name $(stat -c %s "$f") $(cat "$f.sha") https://127.0.0.1:$port/$1/$name"
  done
}
list big >"$work/big.list"
list six >"$work/six.list"
list small >"$work/small.list"
sed 's/.* //' "$work/six.list" >"$work/six.urls"
sed 's/.* //' "$work/small.list" >"$work/small.urls"

fresh() { rm -rf "$out/run"; mkdir -p "$out/run"; sync; }
seconds() {  # command... -> wall seconds on stdout, the command's output discarded
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>"$out/last-stderr" || { cat "$out/last-stderr" >&2; exit 1; }
  t1=$(date +%s.%N)
  python3 -c "print($t1 - $t0)"
}

fresh; ours1=$(seconds "$driver" "$out/run" 1 "$work/big.list")
cmp "$out/run/Library/bench/big/one.bin" "$work/www/big/one.bin"
fresh; curl1=$(seconds curl -sS --cacert "$certs/ca.pem" -o "$out/run/one.bin" "https://127.0.0.1:$port/big/one.bin")
fresh; curlsha1=$(seconds sh -c "curl -sS --cacert '$certs/ca.pem' -o '$out/run/one.bin' 'https://127.0.0.1:$port/big/one.bin' && sha256sum '$out/run/one.bin'")

fresh; ours6=$(seconds /usr/bin/time -v -o "$out/time-v.txt" "$driver" "$out/run" 6 "$work/six.list")
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/time-v.txt")
fresh; aria6=$(seconds aria2c -x1 -j6 --ca-certificate="$certs/ca.pem" -d "$out/run" -i "$work/six.urls" \
  --console-log-level=warn --summary-interval=0 --download-result=hide --allow-overwrite=true)
fresh; ours1k=$(seconds "$driver" "$out/run" 2 "$work/small.list")
fresh; aria1k=$(seconds aria2c -x1 -j2 --ca-certificate="$certs/ca.pem" -d "$out/run" -i "$work/small.urls" \
  --console-log-level=warn --summary-interval=0 --download-result=hide --allow-overwrite=true)
rm -rf "$out/run"

printf '1 GiB, 1 job:        ours %.2f s   curl -o %.2f s   curl -o + sha256sum %.2f s\n' "$ours1" "$curl1" "$curlsha1"
printf '  ours / curl -o              %.3f   (target at most 1.15)\n' "$(python3 -c "print($ours1 / $curl1)")"
printf '  ours / (curl -o + sha256sum) %.3f\n' "$(python3 -c "print($ours1 / $curlsha1)")"
printf '6 x 256 MiB, 6 jobs: ours %.2f s   aria2c -x1 -j6 %.2f s\n' "$ours6" "$aria6"
printf '  ours / aria2c               %.3f\n' "$(python3 -c "print($ours6 / $aria6)")"
printf '  peak memory of ours         %.1f MB   (target under 64 MB)\n' "$(python3 -c "print($peak_kb / 1000)")"
printf '1000 x 4 KiB, 2 jobs: ours %.2f s   aria2c -x1 -j2 %.2f s   (ours syncs each file and its journal line)\n' "$ours1k" "$aria1k"
printf '  ours / aria2c               %.3f\n' "$(python3 -c "print($ours1k / $aria1k)")"
