#!/bin/sh
# Runs a command with a HOME and XDG folders of its own: with_home.sh COMMAND...
# Whatever the test starts (the program, a peer, a session bus and the services it starts on
# demand, a browser, the toolkit inside the test itself) writes its settings, caches, keyrings
# and sockets there rather than below the user's folders. The folder goes when the command ends.
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/sorvel-test-home-XXXXXX")
cleanup() {
  rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
HOME=$home
XDG_CONFIG_HOME=$home/.config
XDG_DATA_HOME=$home/.local/share
XDG_CACHE_HOME=$home/.cache
XDG_STATE_HOME=$home/.local/state
XDG_RUNTIME_DIR=$home/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR
status=0
"$@" || status=$?
exit "$status"
