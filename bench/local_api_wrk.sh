#!/usr/bin/env bash
# GET /api/status under wrk, Sorvel's local API beside nginx serving the same JSON from a file,
# in one run: 1, 8 and 64 keep-alive connections for SORVEL_WRK_SECONDS (60) each. nginx gets as
# many workers as the local API has connection loops. Prints requests per second, p50 and p99
# latency and errors of each, and the load average.
#   bench/local_api_wrk.sh [BUILD_DIR]    (a Release build with -DSORVEL_BENCH=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
secs=${SORVEL_WRK_SECONDS:-60}
for p in wrk nginx curl; do command -v "$p" >/dev/null || { echo "missing $p (scripts/install-deps --bench)"; exit 1; }; done
serve="$build/bench/local_api_serve"
[[ -x $serve ]] || { echo "missing $serve: build with -DSORVEL_BENCH=ON"; exit 1; }

# shellcheck source=local_api_start.sh
source "$root/bench/local_api_start.sh"
tmp=$(mktemp -d)
trap 'stop_load_servers "$tmp"' EXIT
start_local_api "$serve" "$tmp/vault" "$tmp"
curl -s -H "$auth" "http://127.0.0.1:$port/api/status" > "$tmp/status.json"
nginx_port=$(free_port)
start_nginx "$tmp" "$tmp/status.json" /api/status "$nginx_port"

run() {  # name url connections
  local t=$(( $3 < 4 ? $3 : 4 ))
  local out
  out=$(wrk -t "$t" -c "$3" -d "${secs}s" --latency -H "$auth" "$2")
  if grep -q "Non-2xx" <<<"$out"; then echo "$1 answered errors:"; echo "$out"; fi
  local rps p50 p99 errors non2xx
  read -r rps p50 p99 errors non2xx < <(wrk_figures "$out")
  printf '%-8s %4s conn  %12s req/s  p50 %8s  p99 %8s  errors %s  non-2xx %s\n' "$1" "$3" "$rps" "$p50" "$p99" \
    "$errors" "$non2xx"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); workers $nginx_workers; ${secs}s per run"
for c in 1 8 64; do
  run sorvel "http://127.0.0.1:$port/api/status" "$c"
  run nginx "http://127.0.0.1:$nginx_port/api/status" "$c"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
