#!/usr/bin/env bash
# Builds and runs the capture and vision benchmarks side by side with their
# peers: the fingerprint against Go (x/image/draw ApproxBiLinear), the upload
# JPEG against Pillow (resize BICUBIC + JPEG q75 4:2:0) and Go (x/image/draw
# CatmullRom + image/jpeg), and a 1920x1080 grab (MIT-SHM under Xvfb)
# against a plain memory copy. Also checks that our fingerprint bits equal
# Go's on the synthetic images.
#
#   bench/run_vision.sh [ROUNDS]     (default 30 encodes per peer)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-30}

# The peers' packages, installed only when missing.
need=()
for p in golang-go golang-golang-x-image-dev python3-pil libbenchmark-dev xvfb; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

cmake --preset release >/dev/null
cmake --build build/release -j"$(nproc)" --target vision_bench vision_tool capture_bench >/dev/null
bin=build/release/bench

work=$(mktemp -d /tmp/mk-bench-XXXXXX)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Go from Debian's packages only: no module proxy, no network.
(cd bench/peers/go && GOFLAGS=-mod=mod GOPROXY=off GOPATH=/usr/share/gocode \
  GOCACHE="$work/gocache" go build -o "$work/peers" .)
py=/usr/bin/python3

echo "== fingerprint bits: ours vs Go"
if diff <("$bin/vision_tool" table) <("$work/peers" table) >"$work/diff"; then
  echo "identical on $("$bin/vision_tool" table | wc -l) images"
else
  echo "MISMATCH"; cat "$work/diff"; exit 1
fi

echo "== fingerprint, ns per frame (median of 15 rounds)"
printf "%-12s %10s %10s\n" frame ours go
for s in "320 240" "3840 2160"; do
  set -- $s
  printf "%-12s %10s %10s\n" "${1}x${2}" "$("$bin/vision_tool" hash "$1" "$2" 20000)" \
    "$("$work/peers" hash "$1" "$2" 200)"
done

echo "== EncodeJPEG to 1280x720 at quality 75, median ms"
printf "%-10s %8s %8s %8s %9s %9s %12s\n" source ours pillow go "pil/ours" "go/ours" "PSNR vs Go"
for s in "2560 1440" "3840 2160"; do
  set -- $s
  "$bin/vision_tool" ppm "$1" "$2" "$work/src.ppm"
  ours=$("$bin/vision_tool" encode "$1" "$2" "$rounds" "$work/ours.jpg")
  pil=$($py bench/peers/pil_encode.py "$work/src.ppm" "$rounds" "$work/pil.jpg")
  go=$("$work/peers" encode "$work/src.ppm" "$(( (rounds + 2) / 3 ))" "$work/go.jpg")
  psnr=$("$bin/vision_tool" psnr "$work/go.jpg" "$work/ours.jpg")
  awk -v s="${1}x${2}" -v o="$ours" -v p="$pil" -v g="$go" -v q="$psnr" \
    'BEGIN { printf "%-10s %8.2f %8.2f %8.2f %8.1fx %8.1fx %9.2f dB\n", s, o, p, g, p/o, g/o, q }'
done

echo "== Google Benchmark: fingerprint and encoder"
"$bin/vision_bench" --benchmark_min_time=0.5 2>/dev/null | grep -E "^BM_"

echo "== grab of 1920x1080 under Xvfb (MIT-SHM) vs a plain copy, median"
fifo="$work/displayfd"
mkfifo "$fifo"
for n in $(seq 700 760); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { num=$n; break; }
done
Xvfb ":$num" -screen 0 1920x1080x24 -noreset -nolisten tcp -displayfd 3 3>"$fifo" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 10 _ <"$fifo"
DISPLAY=":$num" "$bin/capture_bench" --benchmark_min_time=0.2 2>/dev/null | grep -E "median"
