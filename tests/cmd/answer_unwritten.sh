#!/bin/sh
# korvane-cmd ($1) fails when its answer cannot be written, as a terminal tool does: a full device or a
# closed standard output gives a message on standard error and exit code 1, a written answer exit code 0.
# One line a case.
set -u
cmd=$1
args='{"text":"hello"}'
dir=$(mktemp -d "${TMPDIR:-/tmp}/korvane-answer.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 2

"$cmd" audit_text "$args" >answer 2>err
echo "written: exit $? $(head -c 10 answer) $(wc -c <err)"

"$cmd" audit_text "$args" >/dev/full 2>err
echo "full: exit $? $(cat err)"

"$cmd" audit_text "$args" >&- 2>err
echo "closed: exit $? $(cat err)"

# The answer beside a picture written to a file.
"$cmd" generate_preview '{"cfg":{"canvas_width":120,"canvas_height":80}}' --out picture.bin >/dev/full 2>err
echo "beside a picture: exit $? $(cat err) $(wc -c <picture.bin)"

# A command's own failure says only its message.
"$cmd" no_such_command >&- 2>err
echo "failed: exit $? $(cat err)"
