#!/usr/bin/env bash
# Side by side: readSSE (+ chunk decoding) against eventsource-parser (+
# JSON.parse) on the same 50 MB event stream, then the piece latency against
# the fake model server.
#
#   bench/sse_compare.sh [MB]
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-50}
stream=/tmp/marrowkite-sse-${mb}mb.txt

# -Wno-error=restrict: GCC 12 at -O3 reports a false positive (GCC bug 105329)
# inside std::string in src/log/log.cpp.
cmake --preset release -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
cmake --build build/release -j2 --target llm_bench >/dev/null
(cd bench/peers && npm install --no-audit --no-fund --silent)

build/release/bench/llm_bench --stream "$stream" --mb "$mb"
node bench/peers/sse_peer.mjs "$stream"
