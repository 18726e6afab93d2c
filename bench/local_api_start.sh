# Sourced by the local API load scripts: start_local_api SERVE_EXE VAULT_DIR TMP_DIR [ARG...]
# starts the bench server over the vault (ARG, e.g. --notes, passed on) and sets serve_pid, port, token and auth. The server serves until
# file descriptor 3 (its standard input) closes, which the caller's exit does.
start_local_api() {
  mkfifo "$3/in"
  "$1" "$2" "${@:4}" < "$3/in" > "$3/serve.out" &
  serve_pid=$!
  exec 3> "$3/in"
  for _ in $(seq 300); do [[ -s $3/serve.out ]] && break; sleep 0.1; done
  read -r port token < "$3/serve.out"
  auth="Authorization: Bearer $token"
}
