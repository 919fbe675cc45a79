#!/bin/sh
# korvane-cmd ($1) writes a binary answer as a terminal tool writes its output: through standard output or
# another descriptor it was handed (appending where it appends, after what a group of commands wrote
# before, into the file behind it and not a new one), straight into pipes and devices; the JSON answer
# goes to standard error when the picture took standard output. One line a case.
set -u
cmd=$1
args='{"cfg":{"canvas_width":120,"canvas_height":80}}'
dir=$(mktemp -d "${TMPDIR:-/tmp}/korvane-out.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 2
"$cmd" generate_preview "$args" --out reference.bin >/dev/null
size=$(wc -c <reference.bin)
echo "size $size"
# The bytes of `file` from `skip` on are the picture's.
picture_after() { tail -c +$(($2 + 1)) "$1" | cmp -s - reference.bin && echo picture || echo other; }

printf 'line one\n' >log
"$cmd" generate_preview "$args" --out /dev/stdout >>log 2>answer
echo "appended: $(head -n 1 log) $(picture_after log 9) $(cat answer)"

{ echo HEADER; "$cmd" generate_preview "$args" --out /dev/stdout 2>/dev/null; } >grouped
echo "grouped: $(head -n 1 grouped) $(picture_after grouped 7)"

: >linked && ln linked other-name
"$cmd" generate_preview "$args" --out /dev/stdout >linked 2>/dev/null
echo "linked: $(picture_after other-name 0) $(stat -c %h linked)"

echo "piped: $("$cmd" generate_preview "$args" --out - 2>/dev/null | wc -c)"

echo "null: $("$cmd" generate_preview "$args" --out /dev/null) exit $?"

printf 'x' >handed
"$cmd" generate_preview "$args" --out /dev/fd/3 3>>handed >answer
echo "handed: $(picture_after handed 1) $(cat answer)"

mkfifo fifo
timeout 60 sh -c "wc -c <fifo" >count &
"$cmd" generate_preview "$args" --out fifo >/dev/null
wait
echo "fifo: $(cat count)"

"$cmd" generate_preview "$args" --out /dev/fd/7 2>answer
echo "closed: exit $? $(cat answer)"
