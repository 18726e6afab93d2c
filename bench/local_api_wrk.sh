#!/usr/bin/env bash
# GET /api/status under wrk, Sorvel's local API beside nginx serving the same JSON from a file,
# in one run: 1, 8 and 64 keep-alive connections for SORVEL_WRK_SECONDS (60) each. nginx gets as
# many workers as the local API's runtime has threads. Prints requests per second, p50 and p99
# latency and errors of each, and the load average.
#   bench/local_api_wrk.sh [BUILD_DIR]    (a Release build with -DSORVEL_BENCH=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
secs=${SORVEL_WRK_SECONDS:-60}
for p in wrk nginx curl; do command -v "$p" >/dev/null || { echo "missing $p (scripts/install-deps --bench)"; exit 1; }; done
serve="$build/bench/local_api_serve"
[[ -x $serve ]] || { echo "missing $serve: build with -DSORVEL_BENCH=ON"; exit 1; }

tmp=$(mktemp -d)
cleanup() {
  [[ -n ${serve_pid:-} ]] && kill "$serve_pid" 2>/dev/null || true
  [[ -f $tmp/nginx.pid ]] && kill "$(cat "$tmp/nginx.pid")" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# shellcheck source=local_api_start.sh
source "$root/bench/local_api_start.sh"
start_local_api "$serve" "$tmp/vault" "$tmp"
curl -s -H "$auth" "http://127.0.0.1:$port/api/status" > "$tmp/status.json"
# nginx's workers run as an unprivileged user: they must reach the file.
chmod 755 "$tmp"
chmod 644 "$tmp/status.json"

workers=$(nproc); ((workers < 2)) && workers=2  # the runtime's size: max(2, cores)
nginx_port=$((port == 65535 ? port - 1 : port + 1))
cat > "$tmp/nginx.conf" <<CONF
worker_processes $workers;
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /api/status { default_type application/json; alias $tmp/status.json; }
  }
}
CONF
nginx -c "$tmp/nginx.conf" -p "$tmp" -g 'daemon on;'

run() {  # name url connections
  local t=$(( $3 < 4 ? $3 : 4 ))
  local out
  out=$(wrk -t "$t" -c "$3" -d "${secs}s" --latency -H "$auth" "$2")
  if grep -q "Non-2xx" <<<"$out"; then echo "$1 answered errors:"; echo "$out"; fi
  local rps p50 p99 errors non2xx
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  errors=$(awk '/Socket errors/ {gsub(",",""); print $4+$6+$8+$10}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $5}' <<<"$out")
  printf '%-8s %4s conn  %12s req/s  p50 %8s  p99 %8s  errors %s  non-2xx %s\n' "$1" "$3" "$rps" "$p50" "$p99" \
    "${errors:-0}" "${non2xx:-0}"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); workers $workers; ${secs}s per run"
for c in 1 8 64; do
  run sorvel "http://127.0.0.1:$port/api/status" "$c"
  run nginx "http://127.0.0.1:$nginx_port/api/status" "$c"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
