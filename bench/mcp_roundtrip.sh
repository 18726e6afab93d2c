#!/usr/bin/env bash
# Round trips of `sorvel --mcp` tools beside curl on the same local API, in one run: `read_page`
# of a 4 KB page and `search` in a 1,000-page vault, SORVEL_MCP_CALLS (200) calls each from one
# long-lived client process (a line out, the answer line back), and the same GETs by curl, a
# fresh process and connection per request, timed by curl's own time_total. Prints p50 and p99
# of each, the ratio of the p50s, and the load average.
#   bench/mcp_roundtrip.sh [BUILD_DIR]    (a Release build with -DSORVEL_BENCH=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
calls=${SORVEL_MCP_CALLS:-200}
command -v curl >/dev/null || { echo "missing curl (scripts/install-deps)"; exit 1; }
serve="$build/bench/local_api_serve"
sorvel="$build/app/sorvel"
for exe in "$serve" "$sorvel"; do
  [[ -x $exe ]] || { echo "missing $exe: build with -DSORVEL_BENCH=ON"; exit 1; }
done

tmp=$(mktemp -d)
cleanup() {
  [[ -n ${serve_pid:-} ]] && kill "$serve_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

/usr/bin/python3 - "$tmp/vault" <<'PY'
import os, random, sys
root = sys.argv[1]
words = ("river stone lantern copper meadow signal orbit cedar harbor velvet quartz ember "
         "summit falcon prism tundra willow canyon ripple beacon").split()
rng = random.Random(7)
def page(rel, pid, title, folder, body):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(f"---\nid: {pid}\ntitle: {title}\ncreated_at: 2025-01-01T00:00:00Z\n"
                f"updated_at: 2025-01-02T00:00:00Z\nfolder: {folder}\n---\n{body}")
for i in range(1000):
    body = "\n".join(" ".join(rng.choice(words) for _ in range(12)) for _ in range(8)) + "\n"
    page(f"notes/page-{i:04}.md", f"{i:08x}-0000-4000-8000-000000000000", f"Page {i}", "notes", body)
line = "A line of ordinary text that makes the page about four kilobytes long.\n"
page("bench/big.md", "ffffffff-0000-4000-8000-000000000000", "Big", "bench", line * (4096 // len(line)))
PY

# shellcheck source=local_api_start.sh
source "$root/bench/local_api_start.sh"
# A Notes client: a Secrets client's page reads count against the secret-read limit (15 a minute).
start_local_api "$serve" "$tmp/vault" "$tmp" --notes
base="http://127.0.0.1:$port"
for target in /api/pages/bench%2Fbig.md "/api/search?q=harbor%20lantern"; do
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "$auth" "$base$target")
  [[ $code == 200 ]] || { echo "GET $target answered $code"; exit 1; }
done

curl_times() {  # target -> one time_total (seconds) a line
  for _ in $(seq "$calls"); do curl -s -o /dev/null -w '%{time_total}\n' -H "$auth" "$base$1"; done
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $calls calls each"
curl_times /api/pages/bench%2Fbig.md > "$tmp/curl_read"
curl_times "/api/search?q=harbor%20lantern" > "$tmp/curl_search"
SORVEL_API_TOKEN=$token SORVEL_API_PORT=$port SORVEL_AGENT_NS=bench \
  /usr/bin/python3 - "$sorvel" "$calls" "$tmp" <<'PY'
import json, os, subprocess, sys, time
exe, calls, tmp = sys.argv[1], int(sys.argv[2]), sys.argv[3]
child = subprocess.Popen([exe, "--mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
out = child.stdout
next_id = 0
def call(method, params):
    global next_id
    next_id += 1
    child.stdin.write((json.dumps({"jsonrpc": "2.0", "id": next_id, "method": method,
                                   "params": params}) + "\n").encode())
    child.stdin.flush()
    answer = json.loads(out.readline())
    if "error" in answer or answer.get("result", {}).get("isError"):
        sys.exit(f"{method} failed: {answer}")
    return answer
call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                    "clientInfo": {"name": "bench", "version": "1"}})
def tool_times(name, arguments):
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        call("tools/call", {"name": name, "arguments": arguments})
        times.append(time.perf_counter() - start)
    return times
def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]
def curl(name):
    with open(os.path.join(tmp, name)) as f:
        return [float(x) for x in f.read().split()]
rows = [("read_page 4 KB", tool_times("read_page", {"path": "bench/big.md"}), curl("curl_read")),
        ("search 1,000 pages", tool_times("search", {"query": "harbor lantern"}), curl("curl_search"))]
child.stdin.close()
child.wait()
for name, mcp, peer in rows:
    print(f"{name:20} mcp p50 {pct(mcp, 50) * 1e3:7.2f} ms  p99 {pct(mcp, 99) * 1e3:7.2f} ms   "
          f"curl p50 {pct(peer, 50) * 1e3:7.2f} ms  p99 {pct(peer, 99) * 1e3:7.2f} ms   "
          f"p50 ratio {pct(mcp, 50) / pct(peer, 50):.2f}")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
