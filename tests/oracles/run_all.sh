#!/usr/bin/env bash
# Regenerates every fixture from its script.
set -euo pipefail
cd "$(dirname "$0")"
for f in *.py; do
  /usr/bin/python3 "$f"
done
