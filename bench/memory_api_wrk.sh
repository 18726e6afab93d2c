#!/usr/bin/env bash
# Agent memory over the local API in one run, at 100, 1,000 and 10,000 memory pages in one
# namespace ("bench"), a Notes client (its reads are not counted by the secret-read limit):
#   GET /api/memory/bench/{title} of random titles and PUT /api/memory/bench updating random
#   titles, each under wrk at 8 keep-alive connections for SORVEL_WRK_SECONDS (30);
#   at 10,000 pages also GET /api/memory/search (no re-rank: no model set) on one connection,
#   beside GET /api/status on one connection (the HTTP floor), and the search's own work beside
#   SQLite FTS5 over the same texts with the same page reads (memory_api_bench search).
# Prints requests per second, p50 and p99 latency and errors of each, with the load average.
#   bench/memory_api_wrk.sh [BUILD_DIR]    (a Release build with -DSORVEL_BENCH=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
secs=${SORVEL_WRK_SECONDS:-30}
query=${SORVEL_MEMORY_QUERY:-kamolta}
for p in wrk curl; do command -v "$p" >/dev/null || { echo "missing $p (scripts/install-deps --bench)"; exit 1; }; done
serve="$build/bench/local_api_serve"
gen="$build/bench/memory_api_bench"
for f in "$serve" "$gen"; do [[ -x $f ]] || { echo "missing $f: build with -DSORVEL_BENCH=ON"; exit 1; }; done

tmp=$(mktemp -d)
stop_serving() {
  exec 3>&- 2>/dev/null || true
  if [[ -n ${serve_pid:-} ]]; then kill "$serve_pid" 2>/dev/null || true; wait "$serve_pid" 2>/dev/null || true; fi
  serve_pid=
}
trap 'stop_serving; rm -rf "$tmp"' EXIT

cat > "$tmp/read.lua" <<'LUA'
local n = tonumber(os.getenv("MEMORY_PAGES"))
request = function()
  return wrk.format("GET", string.format("/api/memory/bench/memory-%05d", math.random(0, n - 1)))
end
LUA
cat > "$tmp/upsert.lua" <<'LUA'
local n = tonumber(os.getenv("MEMORY_PAGES"))
local count = 0
wrk.headers["Content-Type"] = "application/json"  -- beside the Authorization header of -H
request = function()
  count = count + 1
  local body = string.format('{"title":"memory-%05d","content":"Updated by the benchmark, round %d.\\nkamolta dorantu lobarni."}',
                             math.random(0, n - 1), count)
  return wrk.format("PUT", "/api/memory/bench", nil, body)
end
LUA

run() {  # name connections url [lua]
  local out
  out=$(wrk -t "$(( $2 < 4 ? $2 : 4 ))" -c "$2" -d "${secs}s" --latency -H "$auth" ${4:+-s "$4"} "$3")
  local rps p50 p99 errors non2xx
  read -r rps p50 p99 errors non2xx < <(wrk_figures "$out")
  printf '%6s pages  %-8s %2s conn  %10s req/s  p50 %8s  p99 %8s  errors %s  non-2xx %s  load %s\n' "$pages" "$1" "$2" \
    "$rps" "$p50" "$p99" "$errors" "$non2xx" "$(cut -d' ' -f1-3 /proc/loadavg)"
}

# shellcheck source=local_api_start.sh
source "$root/bench/local_api_start.sh"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); ${secs}s per run"
for pages in 100 1000 10000; do
  dir="$tmp/$pages"
  mkdir -p "$dir"
  "$gen" write "$dir/vault" "$pages"
  start_local_api "$serve" "$dir/vault" "$dir" --notes
  base="http://127.0.0.1:$port"
  export MEMORY_PAGES=$pages
  [[ $(curl -s -o /dev/null -w '%{http_code}' -H "$auth" "$base/api/memory/bench/memory-00000") == 200 ]] ||
    { echo "the memory read failed"; exit 1; }
  run read 8 "$base" "$tmp/read.lua"
  run upsert 8 "$base" "$tmp/upsert.lua"
  if ((pages == 10000)); then
    hits=$(curl -s -H "$auth" "$base/api/memory/search?q=$query" | grep -o '"page_id"' | wc -l)
    echo "memory search '$query': $hits hits shown"
    run search 1 "$base/api/memory/search?q=$query"
    run status 1 "$base/api/status"
  fi
  stop_serving
done
# After the reads and updates above, as the route found the vault.
"$gen" search "$tmp/10000/vault" "$query" 2000
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
