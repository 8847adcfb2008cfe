"""Pillow peer of the upload JPEG: Image.resize BICUBIC to 1280 on the longer
edge, then JPEG quality 75 with 4:2:0 subsampling.

    pil_encode.py SRC.ppm N OUT.jpg   -> median ms per encode
"""
import io
import statistics
import sys
import time

from PIL import Image


def encode(img, limit=1280):
    w, h = img.size
    longer = max(w, h)
    if longer > limit:
        s = limit / longer
        img = img.resize((max(1, int(w * s + 0.5)), max(1, int(h * s + 0.5))), Image.BICUBIC)
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=75, subsampling=2)
    return buf.getvalue()


def main():
    src, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    img = Image.open(src).convert("RGB")
    img.load()
    times, data = [], b""
    for _ in range(n):
        t0 = time.perf_counter()
        data = encode(img)
        times.append((time.perf_counter() - t0) * 1000)
    with open(out, "wb") as f:
        f.write(data)
    print(f"{statistics.median(times):.2f}")


if __name__ == "__main__":
    main()
