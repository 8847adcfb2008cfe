#!/usr/bin/env bash
# The program against the floor, side by side on one private X server:
# first painted frame and memory (median of N alternating runs each), then
# the streaming stall measurement, the end of the answer included.
#
#   scripts/session bench/ui/run.sh [BUILD_DIR] [N]
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
bin=$build/bench/ui
prog=$build/src/app/marrowkite

tmp=$(mktemp -d /tmp/mk-bench-XXXXXX)
exec 3>"$tmp/displayfd"
Xvfb -displayfd 3 -br -noreset -nolisten tcp -screen 0 1920x1080x24 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do [ -s "$tmp/displayfd" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$tmp/displayfd")"
export XDG_CONFIG_HOME="$tmp/config" QT_QPA_PLATFORM=xcb
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS

# A first start writes the configuration; the runs below measure warm starts.
MARROWKITE_SHOT="$tmp/warm.png" MARROWKITE_SHOT_DELAY=100 "$prog" 2>/dev/null || true

for i in $(seq "$runs"); do
  "$bin/ui_firstframe" Floor "$bin/ui_floor" 2>/dev/null
  "$bin/ui_firstframe" Marrowkite "$prog" 2>/dev/null
done | sort | awk '
  { split($2,a,"="); split($3,b,"="); split($4,c,"=");
    n[$1]++; f[$1,n[$1]]=a[2]; r[$1,n[$1]]=b[2]; p[$1,n[$1]]=c[2] }
  function median(arr, name, k,   i, j, t, v) {
    for (i = 1; i <= k; i++) v[i] = arr[name, i]
    for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return v[int((k + 1) / 2)]
  }
  END {
    for (name in n) printf "%-11s first frame %6.1f ms   idle RSS %5.1f MB   peak RSS %5.1f MB   (median of %d)\n",
      name, median(f, name, n[name]), median(r, name, n[name]), median(p, name, n[name]), n[name]
  }'

"$bin/ui_stream_bench" 100000 1000
