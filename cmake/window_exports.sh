#!/bin/sh
# Lists what the executable must hold and export for the window module it embeds:
#   undefined.rsp   one "-u NAME" per symbol the module leaves undefined that our static
#                   libraries define (the linker then takes it in though no command-line code
#                   needs it)
#   dynamic.list    every name in the dynamic tables of the module and of the libraries it
#                   needs, so that the executable's copy of each is the one they bind to, as it
#                   was when the executable linked those libraries itself
# Usage: window_exports.sh MODULE OUT_DIR STATIC_LIB...
set -eu
module=$1
out=$2
shift 2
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
  { names "$module"; for lib in $libs; do names "$lib"; done; } | sort -u | sed 's/.*/  "&";/'
  echo "};"
} > "$tmp/dynamic.list"

mv "$tmp/undefined.rsp" "$out/undefined.rsp"
mv "$tmp/dynamic.list" "$out/dynamic.list"
