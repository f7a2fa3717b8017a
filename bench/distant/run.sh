#!/usr/bin/env bash
# Fetch benchmark over a distant link: nginx in one network namespace, each client in another,
# the two joined through a third that holds a userspace link (vde_switch and wirefilter; this
# kernel has no netem) adding a delay each way and, for one link, packet loss. nginx offers
# HTTP/2 on one port and only HTTP/1.1 on another, and logs the connection of every request,
# so each run's count of connections is printed beside its time.
#   small:  500 files of 64 KiB, 6 jobs: ours, `curl -Z --parallel-max 6` and wget2 over HTTP/2;
#           ours, `curl -Z --parallel-max 6`, `aria2c -j6` and six wget processes over HTTP/1.1
#   six:    six files of 128 MiB, 6 jobs: ours, `curl -Z --parallel-max 6` and wget2 over
#           HTTP/2; ours, `aria2c -x1 -j6` and six wget processes over HTTP/1.1
#   one:    one file of 256 MiB, 1 job: ours, curl and wget2 over HTTP/2; ours, aria2c and wget
#           over HTTP/1.1
# Links: 50 ms round trip, 150 ms round trip, 50 ms with 0.5% loss each way. Every case runs its
# clients in interleaved rounds, the order rotated each round, and prints the median time of
# each (the lower middle one of an even count), every round's time and connections, and
# ours / peer.
# Usage: bench/distant/run.sh [build folder] [--quick] [--rounds N] [--links 50,150,50loss]
#          [--cases small,six,one] [--clients ours-h2,curl-h2,...] [--limit BYTES] [--six-mib N]
#          [--baseline DRIVER] [--small COUNT,KIB]
# --quick: 200 small files, six of 16 MiB, one of 64 MiB, for a run of minutes; the full sizes
# with every client and link take over an hour (wget2 needs minutes for the large files over
# the lossy link), so --clients, --links and --cases pick what a question needs. --limit passes the largest body that our fetch
# sends on the shared HTTP/2 connection (its benchmark driver's fourth argument); --six-mib
# sets the size of the six files. --baseline adds the clients base-h2 and base-h1: another
# build's bench_transfer_fetch (an earlier version of ours), run in the same rounds. --small
# sets the count and size of the small files.
# Root only: it makes network namespaces. Traffic goes only between the namespaces it made;
# they have no route anywhere else, and all of them are removed on exit.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$1; shift; fi
build=$(cd "$build" && pwd)
quick=0 rounds=3 links=50,150,50loss cases=small,six,one limit="" only="" six_mib="" baseline="" small=""
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --rounds) rounds=$2; shift ;;
    --links) links=$2; shift ;;
    --cases) cases=$2; shift ;;
    --limit) limit=$2; shift ;;
    --clients) only=$2; shift ;;
    --six-mib) six_mib=$2; shift ;;
    --baseline) baseline=$(realpath "$2"); shift ;;
    --small) small=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$(id -u)" != 0 ]; then
  echo "bench/distant/run.sh needs root: it makes network namespaces for the distant link" >&2
  exit 1
fi
for tool in vde_switch wirefilter nginx curl wget wget2 aria2c; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps" >&2; exit 1; }
done

ninja -C "$build" bench_transfer_fetch >/dev/null
driver=$build/bench/transfer/bench_transfer_fetch
work=$build/bench-distant
out=$work/out
mkdir -p "$work/www" "$work/certs" "$out"

if [ $quick = 1 ]; then
  nsmall=200 six=$((16 << 20)) one=$((64 << 20))
else
  nsmall=500 six=$((128 << 20)) one=$((256 << 20))
fi
[ -z "$six_mib" ] || six=$((six_mib << 20))
small_kib=64
[ -z "$small" ] || IFS=, read -r nsmall small_kib <<<"$small"
small_dir=small$nsmall
[ "$small_kib" = 64 ] || small_dir=small${nsmall}x${small_kib}k

# Test data, made once and kept for later runs.
make_files() {  # folder, count, size: random files with their .sha files
  local dir=$work/www/$1
  [ -f "$dir/f$2.bin.sha" ] && [ "$(stat -c %s "$dir/f$2.bin")" = "$3" ] && return
  rm -rf "$dir"
  python3 - "$dir" "$2" "$3" <<'PY'
import hashlib, os, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(folder)
for i in range(1, count + 1):
    h = hashlib.sha256()
    with open(os.path.join(folder, "f%d.bin" % i), "wb") as f:
        left = size
        while left:
            data = os.urandom(min(left, 1 << 20))
            f.write(data)
            h.update(data)
            left -= len(data)
    with open(os.path.join(folder, "f%d.bin.sha" % i), "w") as f:
        f.write(h.hexdigest() + "\n")
PY
}
wants() { [[ ",$cases," == *",$1,"* ]]; }
wants small && make_files "$small_dir" "$nsmall" $((small_kib << 10))
wants six && make_files "six$six" 6 "$six"
wants one && make_files "one$one" 1 "$one"
chmod -R a+rX "$work/www"

# The namespaces and their addresses (reachable only inside them).
tag=qmd$$
srv=$tag-srv cli=$tag-cli mid=$tag-link
srv_ip=10.251.0.1 cli_ip=10.251.0.2
vde=$work/vde-$$
cleanup() {
  set +e
  for ns in "$srv" "$cli" "$mid"; do
    # Only the processes of the namespaces made here: nginx, vde_switch, wirefilter.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null; done
  done
  sleep 0.5
  for ns in "$srv" "$cli" "$mid"; do ip netns delete "$ns" 2>/dev/null; done
  rm -rf "$vde" "$out"/run-*
}
trap cleanup EXIT
trap "exit 1" INT TERM
if ! ip netns add "$srv" 2>"$work/netns.err"; then
  echo "cannot make network namespaces here ($(cat "$work/netns.err")); nothing was measured" >&2
  exit 1
fi
ip netns add "$cli"
ip netns add "$mid"
inns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
ip link add veth-s netns "$srv" type veth peer name s0 netns "$mid"
ip link add veth-c netns "$cli" type veth peer name c0 netns "$mid"
inns "$srv" ip addr add "$srv_ip/24" dev veth-s
inns "$cli" ip addr add "$cli_ip/24" dev veth-c
for ns in "$srv" "$cli" "$mid"; do inns "$ns" ip link set lo up; done
inns "$srv" ip link set veth-s up
inns "$cli" ip link set veth-c up
# Two bridges in the link namespace, each holding one host's cable and one tap of the link:
# frames from one tap reach the other only through vde_switch and wirefilter.
inns "$mid" ip tuntap add dev tapa mode tap
inns "$mid" ip tuntap add dev tapb mode tap
inns "$mid" ip link add bs type bridge
inns "$mid" ip link add bc type bridge
inns "$mid" ip link set s0 master bs
inns "$mid" ip link set tapa master bs
inns "$mid" ip link set c0 master bc
inns "$mid" ip link set tapb master bc
for dev in s0 c0 tapa tapb bs bc; do inns "$mid" ip link set "$dev" up; done
# Static neighbours: an ARP answer lost on the lossy link would stall a run for a second.
mac() { inns "$1" cat "/sys/class/net/$2/address"; }
inns "$srv" ip neigh replace "$cli_ip" lladdr "$(mac "$cli" veth-c)" dev veth-s nud permanent
inns "$cli" ip neigh replace "$srv_ip" lladdr "$(mac "$srv" veth-s)" dev veth-c nud permanent
cc=$(inns "$srv" sysctl -n net.ipv4.tcp_congestion_control)

inns "$mid" vde_switch --daemon --hub --tap tapa --sock "$vde" </dev/null >"$work/vde.log" 2>&1
for _ in $(seq 50); do [ -S "$vde/ctl" ] && break; sleep 0.1; done

wirefilter_pids() {
  for pid in $(ip netns pids "$mid"); do
    case $(cat "/proc/$pid/comm" 2>/dev/null) in wirefilter | sleep) echo "$pid" ;; esac
  done
}
set_link() {  # one-way delay in ms, loss percent
  for pid in $(wirefilter_pids); do kill "$pid" 2>/dev/null || true; done
  sleep 0.3
  inns "$mid" setsid -f sh -c "sleep infinity | wirefilter -v '$vde:tap://tapb' -d $1 -l $2" \
    </dev/null >"$work/wirefilter.log" 2>&1
}

# A test authority and a server certificate for the server's address.
certs=$work/certs
bash "$root/tools/test-ca/make-certs" "$certs" "Quillmere bench certificate authority" "$srv_ip"

h2=443 h1=8443
access=$work/access.log
: >"$access"
. "$root/bench/transfer/nginx.sh"
nginx_conf "$work" "$certs" "$srv_ip:$h2" "$srv_ip:$h1" 4 "$access"
inns "$srv" nginx -p "$work" -c "$work/nginx.conf"

export SSL_CERT_FILE=$certs/ca.pem
unset SSL_CERT_DIR https_proxy HTTPS_PROXY all_proxy ALL_PROXY http_proxy HTTP_PROXY
ca=$certs/ca.pem

lists() {  # folder: driver lists and URL lists for both ports
  local folder=$1
  for port in $h2 $h1; do
    for f in "$work/www/$folder"/*.bin; do
      name=$(basename "$f")
      echo "bench/$folder/$name $(stat -c %s "$f") $(cat "$f.sha") https://$srv_ip:$port/$folder/$name"
    done | sort -V >"$work/$folder-$port.list"
    cut -d' ' -f4 "$work/$folder-$port.list" >"$work/$folder-$port.urls"
    awk '{ n = split($4, p, "/"); printf "url = \"%s\"\noutput = \"%s\"\n", $4, p[n] }' \
      "$work/$folder-$port.list" >"$work/$folder-$port.curl"
  done
}

# One client run: prints "<seconds> <connections>", its downloads removed afterwards.
run_one() {  # client, folder, jobs
  local client=$1 folder=$2 jobs=$3 dir=$out/run-$$ port list before t0 t1
  case $client in *h1) port=$h1 ;; *) port=$h2 ;; esac
  list=$work/$folder-$port
  rm -rf "$dir"
  mkdir -p "$dir"
  sync
  before=$(wc -l <"$access")
  t0=$(date +%s.%N)
  (
    cd "$dir"
    case $client in
      ours-*) inns "$cli" "$driver" "$dir" "$jobs" "$list.list" ${limit:+"$limit"} ;;
      base-*) inns "$cli" "$baseline" "$dir" "$jobs" "$list.list" ;;
      curl-h2 | curl-h1)
        proto=--http2
        [ "$client" = curl-h1 ] && proto=--http1.1
        if [ "$jobs" = 1 ]; then
          inns "$cli" curl -sS "$proto" --cacert "$ca" -K "$list.curl"
        else
          inns "$cli" curl -sS -Z --parallel-max "$jobs" "$proto" --cacert "$ca" -K "$list.curl"
        fi
        ;;
      wget2-h2)
        inns "$cli" wget2 -q --no-config --http2 --max-threads="$jobs" --ca-certificate="$ca" \
          --no-hsts --no-hpkp --no-tcp-fastopen -i "$list.urls"
        ;;
      aria2c-h1)
        inns "$cli" aria2c -x1 -j"$jobs" --ca-certificate="$ca" -i "$list.urls" \
          --console-log-level=warn --summary-interval=0 --download-result=hide
        ;;
      wget-h1)  # wget fetches one file at a time: one process per job, each on its share
        split -n "r/$jobs" "$list.urls" "$dir/share."
        for share in "$dir"/share.*; do
          [ -s "$share" ] || continue
          inns "$cli" wget -q --no-config --ca-certificate="$ca" -i "$share" &
        done
        wait
        ;;
    esac
  ) >/dev/null 2>"$out/last-stderr" || { echo "$client failed:" >&2; cat "$out/last-stderr" >&2; exit 1; }
  t1=$(date +%s.%N)
  local want got
  want=$(wc -l <"$list.urls")
  got=$(find "$dir" -name '*.bin' | wc -l)
  [ "$got" = "$want" ] || { echo "$client fetched $got of $want files" >&2; exit 1; }
  local conns
  conns=$(tail -n +"$((before + 1))" "$access" | awk '{print $1}' | sort -u | wc -l)
  rm -rf "$dir"
  python3 -c "print('%.3f' % ($t1 - $t0), $conns)"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_case() {  # name, folder, jobs, clients...
  local name=$1 folder=$2 jobs=$3
  shift 3
  local clients=() r i c
  for c in "$@"; do
    [[ $c == base-* ]] && [ -z "$baseline" ] && continue
    [ -z "$only" ] || [[ ",$only," == *",$c,"* ]] && clients+=("$c")
  done
  local n=${#clients[@]}
  declare -A times conns
  for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < n; i++)); do
      c=${clients[$(((i + r) % n))]}
      run_one "$c" "$folder" "$jobs" >"$out/result"
      read -r t k <"$out/result"
      times[$c]+=" $t"
      conns[$c]+=" $k"
    done
  done
  echo "$name ($rounds rounds, median; connections per run):"
  local ours
  for c in "${clients[@]}"; do
    # shellcheck disable=SC2086
    printf '  %-10s %8.2f s   runs%s   connections%s\n' "$c" "$(median ${times[$c]})" \
      "${times[$c]}" "${conns[$c]}"
  done
  for c in "${clients[@]}"; do
    case $c in ours-*) continue ;; esac
    ours=ours-${c##*-}
    [ -n "${times[$ours]:-}" ] || continue
    # shellcheck disable=SC2086
    printf '  %s / %-10s %.3f\n' "$ours" "$c" \
      "$(python3 -c "print($(median ${times[$ours]}) / $(median ${times[$c]}))")"
  done
}

echo "server congestion control: $cc; server send buffer max $(inns "$srv" sysctl -n net.ipv4.tcp_wmem | awk '{print $3}') bytes"
wants small && lists "$small_dir"
wants six && lists "six$six"
wants one && lists "one$one"
IFS=, read -ra link_list <<<"$links"
for link in "${link_list[@]}"; do
  case $link in
    50) set_link 25 0 ;;
    150) set_link 75 0 ;;
    50loss) set_link 25 0.5 ;;
    *) echo "unknown link $link" >&2; exit 2 ;;
  esac
  # The round trip as a TCP handshake sees it, the least of five once the link carries.
  rtts=""
  for _ in $(seq 50); do
    inns "$cli" curl -s -o /dev/null --cacert "$ca" "https://$srv_ip:$h1/" && break
    sleep 0.2
  done
  for _ in 1 2 3 4 5; do
    rtts+=" $(inns "$cli" curl -s -o /dev/null -w '%{time_connect}' --cacert "$ca" "https://$srv_ip:$h1/" || true)"
  done
  echo "== link $link: measured round trip $(printf '%s\n' $rtts | sort -g | head -1 |
    python3 -c "print('%.0f ms' % (float(input()) * 1000))")"
  if wants small; then
    run_case "$nsmall x $small_kib KiB, 6 jobs" "$small_dir" 6 \
      ours-h2 base-h2 curl-h2 wget2-h2 ours-h1 base-h1 curl-h1 aria2c-h1 wget-h1
  fi
  if wants six; then
    run_case "6 x $((six >> 20)) MiB, 6 jobs" "six$six" 6 \
      ours-h2 base-h2 curl-h2 wget2-h2 ours-h1 base-h1 aria2c-h1 wget-h1
  fi
  if wants one; then
    run_case "1 x $((one >> 20)) MiB, 1 job" "one$one" 1 \
      ours-h2 base-h2 curl-h2 wget2-h2 ours-h1 base-h1 aria2c-h1 wget-h1
  fi
done
