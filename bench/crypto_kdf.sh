#!/bin/sh
# Unlock cost: our derive_key beside the reference argon2 command with the same parameters,
# timed in one hyperfine run. Builds an optimised one-shot binary from the sources first.
# Usage: bench/crypto_kdf.sh [runs]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
out=${TMPDIR:-/tmp}/sorvel-bench-kdf
mkdir -p "$out"
g++ -std=c++23 -O2 -DNDEBUG -I"$root" -o "$out/kdf_once" \
  "$root/bench/crypto_kdf_once.cpp" "$root/core/crypto/kdf.cpp" "$root/core/crypto/aead.cpp" \
  "$root/core/crypto/crypto_error.cpp" "$root/core/util/random.cpp" "$root/core/util/secret.cpp" \
  "$root/core/util/encoding.cpp" "$root/core/util/utf8.cpp" -largon2 -lcrypto -lfmt -lpthread

ours=$("$out/kdf_once" password somesaltsalt --print)
ref=$(printf %s password | argon2 somesaltsalt -id -t 3 -m 16 -p 4 -l 32 -r)
if [ "$ours" != "$ref" ]; then
  echo "output differs: ours $ours, argon2 $ref" >&2
  exit 1
fi
# Both commands go through one `sh -c` each, so process start-up costs the same on both sides.
hyperfine -N --warmup 3 --runs "$runs" --export-markdown "$out/kdf.md" \
  -n argon2 "sh -c 'printf %s password | argon2 somesaltsalt -id -t 3 -m 16 -p 4 -l 32 -r'" \
  -n sorvel "sh -c '$out/kdf_once password somesaltsalt'"
cat "$out/kdf.md"
