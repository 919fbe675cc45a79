#!/bin/sh
# The recorder's GIF beside ffmpeg's single-palette GIF for the same 300 screen-like frames (size, mean
# PSNR, wall time), and the recorder's own road from stored frames to the file. ffmpeg is used for the
# comparison only (apt-get install ffmpeg); without it the ffmpeg figures are left out.
set -eu
cd "$(dirname "$0")/../.."
uptime
exec build/korvane_bench --benchmark_filter='BM_GifVsFfmpeg|BM_StoredFramesToFile' "$@"
