# Sourced by the local API load scripts.
# start_local_api SERVE_EXE VAULT_DIR TMP_DIR [ARG...]
# starts the bench server over the vault (ARG, e.g. --notes, passed on) and sets serve_pid, port, token and auth. The server serves until
# file descriptor 3 (its standard input) closes, which the caller's exit does.
start_local_api() {
  mkfifo "$3/in"
  "$1" "$2" "${@:4}" < "$3/in" > "$3/serve.out" &
  serve_pid=$!
  exec 3> "$3/in"
  for _ in $(seq 1200); do [[ -s $3/serve.out ]] && break; sleep 0.1; done  # the index of a large vault is built first
  read -r port token < "$3/serve.out"
  auth="Authorization: Bearer $token"
}

# wrk_figures WRK_OUTPUT: "REQUESTS_PER_SECOND P50 P99 SOCKET_ERRORS NON_2XX" of one wrk run
# made with --latency.
wrk_figures() {
  local rps p50 p99 errors non2xx
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$1")
  p50=$(awk '$1=="50%" {print $2}' <<<"$1")
  p99=$(awk '$1=="99%" {print $2}' <<<"$1")
  errors=$(awk '/Socket errors/ {gsub(",",""); print $4+$6+$8+$10}' <<<"$1")
  non2xx=$(awk '/Non-2xx/ {print $5}' <<<"$1")
  echo "$rps $p50 $p99 ${errors:-0} ${non2xx:-0}"
}

# local_api_loops: the number of connection loops (threads named api-conn-N) of the local API
# that start_local_api started.
local_api_loops() {
  local comm n=0
  for comm in /proc/"$serve_pid"/task/*/comm; do
    [[ $(<"$comm") == api-conn-* ]] && n=$((n + 1))
  done
  echo "$n"
}

# free_port: a loopback port that nothing listens on now, as the kernel picks it (the port next
# to the local API's may well be taken).
free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_nginx TMP_DIR FILE LOCATION PORT: nginx on 127.0.0.1:PORT serving FILE as JSON at
# LOCATION, with as many workers as the running local API has connection loops, counted from its
# threads (the server sizes itself by the machine's processors, which a pinned run's nproc does
# not show), and its access log on (TMP_DIR/nginx-access.log), as the local API writes a line
# for each request; its pid file is TMP_DIR/nginx.pid. Sets nginx_workers.
start_nginx() {
  # nginx's workers run as an unprivileged user: they must reach the file.
  chmod 755 "$1"
  chmod 644 "$2"
  nginx_workers=$(local_api_loops)
  ((nginx_workers > 0)) || { echo "no connection loop of the local API found"; return 1; }
  cat > "$1/nginx.conf" <<CONF
worker_processes $nginx_workers;
pid $1/nginx.pid;
error_log $1/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log $1/nginx-access.log;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$4;
    location = $3 { default_type application/json; alias $2; }
  }
}
CONF
  nginx -c "$1/nginx.conf" -p "$1" -g 'daemon on;'
}

# stop_load_servers TMP_DIR: ends the local API that start_local_api started and the nginx of
# start_nginx (when they run), then removes TMP_DIR. For the scripts' EXIT trap.
stop_load_servers() {
  [[ -n ${serve_pid:-} ]] && kill "$serve_pid" 2>/dev/null || true
  [[ -f $1/nginx.pid ]] && kill "$(cat "$1/nginx.pid")" 2>/dev/null || true
  rm -rf "$1"
}
