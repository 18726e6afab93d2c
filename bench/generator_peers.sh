#!/usr/bin/env bash
# The generator beside pwgen and xkcdpass in one run: 1,000,000 20-character passwords of
# capitals, small letters and digits beside `pwgen -s -c -n 20`, in ten slices of 100,000; the
# operating-system requests of each counted by `strace -f -c` over 10,000 passwords; 100,000
# six-word EFF passphrases beside `xkcdpass -w eff-long -n 6 -c 100000`. Every output goes to
# /dev/null after a check of its shape. Usage: bench/generator_peers.sh BUILD_DIR (a Release tree
# with -DSORVEL_BENCH=ON)
set -euo pipefail
gen="${1:?usage: generator_peers.sh BUILD_DIR}/bench/generate_values"
[[ -x $gen ]] || { echo "no $gen: build the generate_values target" >&2; exit 1; }
for peer in pwgen xkcdpass strace; do
  command -v "$peer" >/dev/null || { echo "$peer is missing: run scripts/install-deps" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }
# Arithmetic on the figures: calc EXPRESSION [FORMAT].
calc() { awk "BEGIN { printf \"${2:-%.4f}\", $1 }"; }
# Wall seconds of one run, its output thrown away.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  calc "$end - $start" %.3f
}
# "wall cpu" seconds of one run (cpu = user + system), its output thrown away. On this virtual
# machine a system call's wall time is mostly time the host gives to others, which swings with
# its load; the processor time of the two sides compares them without that.
wall_cpu() {
  local TIMEFORMAT='%R %U %S' times
  times=$({ time "$@" >/dev/null; } 2>&1)
  read -r real user sys <<<"$times"
  echo "$real $(calc "$user + $sys" %.3f)"
}
# The shape of a sample: COUNT lines matching the pattern.
check() {
  local want=$1 pattern=$2
  shift 2
  local got
  got=$("$@" | grep -cE "$pattern" || true)
  [[ $got == "$want" ]] || { echo "shape check failed: $* gave $got matching lines of $want" >&2; exit 1; }
}
# "calls usecs_per_call name" of the syscall with the most calls, and the total of all calls.
requests() {
  strace -f -c -o "$tmp/strace" "$@" >/dev/null
  # Rows: % time, seconds, usecs/call, calls, [errors,] syscall.
  awk '$1 ~ /^[0-9.]+$/ && $NF != "total" && $4 + 0 > best { best = $4 + 0; us = $3; name = $NF }
       $NF == "total" { total = $4 }
       END { print best, us, name, total }' "$tmp/strace"
}

check 1000 '^[A-Za-z0-9]{20}$' "$gen" password 1000
check 1000 '^[A-Za-z0-9]{20}$' pwgen -s -c -n 20 1000
check 1000 '^[a-z-]+( [a-z-]+){5}$' "$gen" passphrase 1000
check 1000 '^[a-z-]+( [a-z-]+){5}$' xkcdpass -w eff-long -n 6 -c 1000

# The million is made in ten slices of 100,000, the two sides taking turns (and turns about who
# goes first), so that a load that changes during the run weighs on both alike.
echo "== 1,000,000 passwords (20 characters: capitals, small letters, digits), 10 alternating slices"
ours=0; peer=0; ours_cpu=0; peer_cpu=0
l1=$(load)
for slice in 1 2 3 4 5 6 7 8 9 10; do
  if (( slice % 2 )); then
    read -r a ac < <(wall_cpu "$gen" password 100000); read -r b bc < <(wall_cpu pwgen -s -c -n 20 100000)
  else
    read -r b bc < <(wall_cpu pwgen -s -c -n 20 100000); read -r a ac < <(wall_cpu "$gen" password 100000)
  fi
  ours=$(calc "$ours + $a" %.3f); peer=$(calc "$peer + $b" %.3f)
  ours_cpu=$(calc "$ours_cpu + $ac" %.3f); peer_cpu=$(calc "$peer_cpu + $bc" %.3f)
  echo "slice ${slice}: ours ${a} s (cpu ${ac}), pwgen ${b} s (cpu ${bc}), ratio $(calc "$a / $b")  (load $(load))"
done
l2=$(load)
echo "ours  ${ours} s, cpu ${ours_cpu} s"
echo "pwgen ${peer} s, cpu ${peer_cpu} s  (load ${l1} / ${l2})"
echo "ratio $(calc "$ours / $peer") wall, $(calc "$ours_cpu / $peer_cpu") cpu  (goal <= 1.2)"

echo "== OS requests over 10,000 passwords (strace -f -c)"
read -r our_calls our_us our_name our_total < <(requests "$gen" password 10000)
read -r peer_calls peer_us peer_name peer_total < <(requests pwgen -s -c -n 20 10000)
echo "ours  ${our_calls} ${our_name} (${our_us} us/call under strace), ${our_total} calls in all, $(calc "$our_calls / 10000") a password"
echo "pwgen ${peer_calls} ${peer_name} (${peer_us} us/call under strace), ${peer_total} calls in all, $(calc "$peer_calls / 10000") a password"

echo "== 100,000 six-word EFF passphrases"
l1=$(load); ours=$(seconds "$gen" passphrase 100000); l2=$(load)
echo "ours     ${ours} s  (load ${l1} / ${l2})"
l1=$(load); peer=$(seconds xkcdpass -w eff-long -n 6 -c 100000); l2=$(load)
echo "xkcdpass ${peer} s  (load ${l1} / ${l2})"
echo "ratio $(calc "$ours / $peer")  (goal <= 0.5)"
