#!/usr/bin/env bash
# The command line from process start to its answer, beside peers in one hyperfine run:
#   sorvel read <page> (token from SORVEL_API_TOKEN)   beside   git -C <vault> show HEAD:<page>
#   sorvel read <page> (token kept in the keyring)      reported beside them
#   sorvel --version
#   sorvel run -- true                                  beside   true
#   sorvel run -f <10 references over 2 pages> -- true  with the requests it made
# against the local API over a fresh vault (bench/local_api_serve). Prints hyperfine's table, the
# ratios the goals name (read against git show, run against true) and the load average. The
# keyring run happens inside dbus-run-session with gnome-keyring.
#   bench/cli_read.sh [BUILD_DIR]    (a Release build with -DSORVEL_BENCH=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
runs=${SORVEL_BENCH_RUNS:-50}
for p in hyperfine git jq curl; do command -v "$p" >/dev/null || { echo "missing $p (scripts/install-deps --bench)"; exit 1; }; done
sorvel="$build/app/sorvel"
serve="$build/bench/local_api_serve"
for f in "$sorvel" "$serve"; do [[ -x $f ]] || { echo "missing $f: build with -DSORVEL_BENCH=ON"; exit 1; }; done

tmp=$(mktemp -d)
cleanup() {
  exec 3>&- 2>/dev/null || true
  [[ -n ${serve_pid:-} ]] && kill "$serve_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

vault="$tmp/vault"
mkfifo "$tmp/in"
"$serve" "$vault" < "$tmp/in" > "$tmp/serve.out" &
serve_pid=$!
exec 3> "$tmp/in"  # the server serves until this closes
for _ in $(seq 100); do [[ -s $tmp/serve.out ]] && break; sleep 0.1; done
read -r port token < "$tmp/serve.out"

page=notes/bench.md
mkdir -p "$vault/notes"
{
  printf -- '---\nid: bench-page\ntitle: Bench\ncreated_at: 2024-01-01T00:00:00Z\nupdated_at: 2024-01-01T00:00:00Z\n---\n'
  for i in $(seq 200); do echo "Line $i of the page read by the benchmark, with some words on it."; done
} > "$vault/$page"
git -C "$vault" init -q
git -C "$vault" add "$page"
git -C "$vault" -c user.name=bench -c user.email=bench@example.invalid commit -q -m bench

# The keyring run finds the vault by SORVEL_VAULT_DIR and keys its token by the vault's id; a
# Secrets client's page reads count against the per-minute secret-read limit, lifted here.
config="$vault/.zuzovidodod/config.json"
jq '.vault_id = "bench-vault" | .secret_read_rate_limit_per_minute = 1000000' "$config" > "$tmp/config.json"
mv "$tmp/config.json" "$config"
export HOME="$tmp/home" SORVEL_VAULT_DIR="$vault" SORVEL_API_PORT=$port
mkdir -p "$HOME"
# Every command of this run sees the token; git and true ignore it.
export SORVEL_API_TOKEN=$token
# Two pages of five secret fields each, and an env file referring to all ten.
refs="$tmp/refs.env"
for name in a b; do
  curl -sS -X POST -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
    "http://127.0.0.1:$port/api/secrets" \
    -d "{\"service\":\"bench-$name\",\"label\":\"k\",\"fields\":{\"f1\":\"1\",\"f2\":\"2\",\"f3\":\"3\",\"f4\":\"4\",\"f5\":\"5\"}}" |
    jq -r --arg p "$name" '.references | to_entries[] | "\($p | ascii_upcase)_\(.key)=\(.value)"' >> "$refs"
done
[[ $(wc -l < "$refs") == 10 ]] || { echo "could not make the ten references"; exit 1; }
access_lines() { cat "$vault"/.zuzovidodod/internal/access/access-*.jsonl 2>/dev/null | wc -l; }

# Each must answer before it is timed.
"$sorvel" read "$page" > /dev/null
"$sorvel" run -- true
before=$(access_lines)
"$sorvel" run -f "$refs" -- true 2>/dev/null
echo "requests for 10 references over 2 pages: $(($(access_lines) - before))"
# What the loader opens besides the program itself (the C library alone is the quick start's).
loaded() { LD_DEBUG=files "$@" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\) *\[0\];  needed by.*/\1/p' | sort -u | tr '\n' ' '; }
echo "objects loaded by sorvel --version: $(loaded "$sorvel" --version)"
echo "objects loaded by sorvel read: $(loaded "$sorvel" read "$page")"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine -N --warmup 3 --runs "$runs" --export-json "$tmp/times.json" \
  -n "git show" "git -C $vault show HEAD:$page" \
  -n "sorvel read (SORVEL_API_TOKEN)" "$sorvel read $page" \
  -n "sorvel --version" "$sorvel --version" \
  -n "true" "true" \
  -n "sorvel run -- true" "$sorvel run -- true" \
  -n "sorvel run (10 references)" "$sorvel run -f $refs -- true"
jq -r '.results | map({(.command): (.mean * 1000)}) | add |
  "read / git show: \(."sorvel read (SORVEL_API_TOKEN)" / ."git show" * 100 | round / 100)x",
  "run -- true over true: \(."sorvel run -- true" - ."true" | . * 10 | round / 10) ms"' "$tmp/times.json"
unset SORVEL_API_TOKEN

# The token kept in the keyring: the first run registers the command line, the rest reuse it.
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  dbus-run-session -- bash -c '
    printf keyring-bench | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
    "$1" read "$2" > /dev/null 2>&1
    hyperfine -N --warmup 3 --runs "$3" -n "sorvel read (keyring)" "$1 read $2"
  ' _ "$sorvel" "$page" "$runs"
else
  echo "keyring run skipped: dbus-run-session or gnome-keyring-daemon missing"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
