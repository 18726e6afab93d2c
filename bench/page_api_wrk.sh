#!/usr/bin/env bash
# One page read over the local API in one run:
#   GET /api/pages/{path} of a 10 KB page holding two sealed secret blocks with a Notes token
#   (the blocks redacted) under wrk, beside nginx serving the same JSON from a file, at 1, 8 and
#   64 keep-alive connections for SORVEL_WRK_SECONDS (60) each; nginx gets as many workers as
#   the local API has connection loops;
#   the same read with a Secrets token (the blocks opened), 500 requests one after another on
#   one keep-alive connection under a limit of 600 secret reads a minute.
# Prints requests per second, p50 and p99 latency and errors of each, and the load average.
#   bench/page_api_wrk.sh [BUILD_DIR]    (a Release build with -DSORVEL_BENCH=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
secs=${SORVEL_WRK_SECONDS:-60}
for p in wrk nginx curl jq; do command -v "$p" >/dev/null || { echo "missing $p (scripts/install-deps --bench)"; exit 1; }; done
serve="$build/bench/local_api_serve"
[[ -x $serve ]] || { echo "missing $serve: build with -DSORVEL_BENCH=ON"; exit 1; }

# shellcheck source=local_api_start.sh
source "$root/bench/local_api_start.sh"
tmp=$(mktemp -d)
trap 'stop_load_servers "$tmp"' EXIT
start_local_api "$serve" "$tmp/vault" "$tmp" --notes-too
secrets_auth=$auth
notes_auth="Authorization: Bearer $(sed -n 2p "$tmp/serve.out")"
base="http://127.0.0.1:$port"

# The page: prose around two secret blocks, about 10 KB on disk once sealed. The Secrets client
# creates it, so the blocks are sealed under the server's key.
{
  echo "# Bench page"
  for i in $(seq 60); do echo "Line $i of the page that the benchmark reads, with some ordinary words on it."; done
  printf ':::secret[Bank login]\nusername: bench-user\npassword: correct-horse-battery-%s\n:::\n' "$RANDOM"
  for i in $(seq 61 120); do echo "Line $i of the page that the benchmark reads, with some ordinary words on it."; done
  printf ':::secret[Server key]\nhost: db.example.invalid\ntoken: tok-%s-%s\n:::\n' "$RANDOM" "$RANDOM"
} > "$tmp/content.md"
jq -n --rawfile c "$tmp/content.md" '{title: "Bench page", content: $c}' > "$tmp/create.json"
created=$(curl -sf -H "$secrets_auth" -H "Content-Type: application/json" --data-binary @"$tmp/create.json" "$base/api/pages")
path=$(jq -r .path <<<"$created")
url="$base/api/pages/$(jq -rn --arg p "$path" '$p|@uri')"
echo "page $path: $(stat -c %s "$tmp/vault/$path") bytes on disk"

# nginx serves the Notes client's answer, byte for byte.
curl -sf -H "$notes_auth" "$url" > "$tmp/page.json"
grep -q REDACTED "$tmp/page.json" || { echo "the Notes read is not redacted"; exit 1; }
echo "Notes answer: $(stat -c %s "$tmp/page.json") bytes"
nginx_port=$(free_port)
start_nginx "$tmp" "$tmp/page.json" /page "$nginx_port"
cmp -s <(curl -sf "http://127.0.0.1:$nginx_port/page") "$tmp/page.json" || { echo "nginx answers other bytes"; exit 1; }

run() {  # name url connections auth-header
  local t=$(( $3 < 4 ? $3 : 4 ))
  local out
  out=$(wrk -t "$t" -c "$3" -d "${secs}s" --latency -H "$4" "$2")
  local rps p50 p99 errors non2xx
  read -r rps p50 p99 errors non2xx < <(wrk_figures "$out")
  printf '%-8s %4s conn  %12s req/s  p50 %8s  p99 %8s  errors %s  non-2xx %s  load %s\n' "$1" "$3" "$rps" "$p50" \
    "$p99" "$errors" "$non2xx" "$(cut -d' ' -f1-3 /proc/loadavg)"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); workers $nginx_workers; ${secs}s per run"
for c in 1 8 64; do
  run sorvel "$url" "$c" "$notes_auth"
  run nginx "http://127.0.0.1:$nginx_port/page" "$c" "$notes_auth"
done

# Secrets client: 600 secret reads a minute allowed; 500 reads on one connection, one by one.
config="$tmp/vault/.zuzovidodod/config.json"
jq '.secret_read_rate_limit_per_minute = 600' "$config" > "$tmp/config.json"
mv "$tmp/config.json" "$config"
args=()
for _ in $(seq 500); do args+=(-o /dev/null -w '%{http_code} %{time_total}\n' "$url"); done
curl -s -H "$secrets_auth" "${args[@]}" > "$tmp/secrets.txt"
curl -sf -H "$secrets_auth" "$url" | grep -q "correct-horse-battery" || echo "the Secrets read did not open the block"
sort -k2 -g "$tmp/secrets.txt" | awk -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
  { t[NR] = $2; if ($1 != 200) bad++ }
  END { printf "secrets  500 sequential  p50 %.3fms  p99 %.3fms  max %.3fms  non-200 %d  load %s\n",
               t[int(NR*0.5)]*1000, t[int(NR*0.99)]*1000, t[NR]*1000, bad, load }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
