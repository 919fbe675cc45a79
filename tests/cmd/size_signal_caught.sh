#!/bin/sh
# Prints whether korvane-cmd ($1) ignores or catches SIGXFSZ while it runs: caught, the programs it starts
# get the default back; ignored, they would inherit it. It is held at reading its arguments from a pipe,
# once its end signals are caught (the last of its start-up steps that this can see).
set -eu
fifo=$(mktemp -u "${TMPDIR:-/tmp}/korvane-args.XXXXXX")
mkfifo "$fifo"
trap 'rm -f "$fifo"' EXIT
"$1" pattern_default_params "@$fifo" >/dev/null &
pid=$!
field() { sed -n "s/^$1:\t//p" "/proc/$pid/status"; }
bit() { echo $(((0x$1 >> ($2 - 1)) & 1)); }
until [ "$(bit "$(field SigCgt)" 15)" = 1 ]; do sleep 0.05; done
echo "ignored $(bit "$(field SigIgn)" 25) caught $(bit "$(field SigCgt)" 25)"
echo '{"patternType":""}' >"$fifo"
wait "$pid"
