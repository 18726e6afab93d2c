#!/bin/sh
# Lists what the full program (a shared module) must hold and export for the window module it
# opens:
#   undefined.rsp   one "-u NAME" per symbol the module leaves undefined that our static
#                   libraries define (the linker then takes it in though no command-line code
#                   needs it)
#   exports.map     the full program's version script: ENTRY, and every name in the dynamic
#                   tables of the module and of the libraries it needs, so that the program's
#                   copy of each is the one they bind to, as when one executable linked them
#                   all; every other name stays inside the program
# Usage: window_exports.sh MODULE OUT_DIR ENTRY STATIC_LIB...
set -eu
module=$1
out=$2
entry=$3
shift 3
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

names() { nm -D "$@" 2>/dev/null | awk 'NF >= 2 { sub(/@.*/, "", $NF); print $NF }'; }

nm -D --undefined-only "$module" | awk '{ sub(/@.*/, "", $NF); print $NF }' | sort -u > "$tmp/undefined"
nm --defined-only "$@" | awk 'NF == 3 && $2 ~ /^[A-Zui]$/ { print $3 }' | sort -u > "$tmp/ours"
comm -12 "$tmp/undefined" "$tmp/ours" | sed 's/^/-u /' > "$tmp/undefined.rsp"

needed=$(objdump -p "$module" | awk '$1 == "NEEDED" { print $2 }')
libs=$(ldd "$module" | awk -v want="$(echo $needed)" '
  BEGIN { n = split(want, w, " "); for (i = 1; i <= n; i++) keep[w[i]] = 1 }
  $2 == "=>" && ($1 in keep) && $3 ~ /^\// { print $3 }')
{
  echo "{"
  echo " global:"
  { echo "$entry"; names "$module"; for lib in $libs; do names "$lib"; done; } | sort -u | sed 's/.*/  "&";/'
  echo " local: *;"
  echo "};"
} > "$tmp/exports.map"

mv "$tmp/undefined.rsp" "$out/undefined.rsp"
mv "$tmp/exports.map" "$out/exports.map"
