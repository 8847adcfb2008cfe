// The fingerprint with x/image/draw's ApproxBiLinear into 8x8 and 9x8 grey
// images: an independent reference for our bits, and a timing peer.
//
//	gohash table            fingerprints of the synthetic images
//	gohash bench W H N      ns per fingerprint of a W x H frame
package main

import (
	"fmt"
	"image"
	"image/color"
	"math/bits"
	"os"
	"strconv"
	"time"

	"golang.org/x/image/draw"
)

func synthetic(kind, w, h int) *image.RGBA {
	img := image.NewRGBA(image.Rect(0, 0, w, h))
	seed := uint32(12345)
	for y := 0; y < h; y++ {
		for x := 0; x < w; x++ {
			var c [3]uint8
			switch kind {
			case 0:
				if w > 1 {
					c[0] = uint8(x * 255 / (w - 1))
				}
				if h > 1 {
					c[1] = uint8(y * 255 / (h - 1))
				}
				c[2] = uint8((x + y) % 256)
			case 1:
				v := uint8(20)
				if ((x/8)+(y/8))%2 != 0 {
					v = 230
				}
				c = [3]uint8{v, 255 - v, v}
			case 2:
				for k := 0; k < 3; k++ {
					seed = seed*1103515245 + 12345
					c[k] = uint8(seed >> 24)
				}
			default:
				c[0] = uint8((x*x + y*31) % 256)
				c[1] = uint8((x*3 + y*y) % 256)
				c[2] = uint8((x * y) % 256)
			}
			img.SetRGBA(x, y, color.RGBA{c[0], c[1], c[2], 255})
		}
	}
	return img
}

type fingerprint struct{ a, d uint64 }

func of(img image.Image, g8, g9 *image.Gray) fingerprint {
	draw.ApproxBiLinear.Scale(g8, g8.Bounds(), img, img.Bounds(), draw.Src, nil)
	sum := 0
	for _, v := range g8.Pix {
		sum += int(v)
	}
	mean := uint8(sum / 64)
	var f fingerprint
	for i, v := range g8.Pix {
		if v > mean {
			f.a |= 1 << uint(i)
		}
	}
	draw.ApproxBiLinear.Scale(g9, g9.Bounds(), img, img.Bounds(), draw.Src, nil)
	for r := 0; r < 8; r++ {
		for c := 0; c < 8; c++ {
			if g9.Pix[r*g9.Stride+c] > g9.Pix[r*g9.Stride+c+1] {
				f.d |= 1 << uint(r*8+c)
			}
		}
	}
	return f
}

func main() {
	g8 := image.NewGray(image.Rect(0, 0, 8, 8))
	g9 := image.NewGray(image.Rect(0, 0, 9, 8))
	if len(os.Args) > 1 && os.Args[1] == "bench" {
		w, _ := strconv.Atoi(os.Args[2])
		h, _ := strconv.Atoi(os.Args[3])
		n, _ := strconv.Atoi(os.Args[4])
		img := synthetic(3, w, h)
		var sink uint64
		start := time.Now()
		for i := 0; i < n; i++ {
			f := of(img, g8, g9)
			sink += uint64(bits.OnesCount64(f.a))
		}
		el := time.Since(start)
		fmt.Printf("%d %d\n", el.Nanoseconds()/int64(n), sink%2)
		return
	}
	sizes := [][2]int{{320, 240}, {3, 2}, {8, 8}, {9, 8}, {17, 13}, {1000, 7}, {1921, 1081}, {64, 48}}
	for kind := 0; kind < 4; kind++ {
		for _, s := range sizes {
			f := of(synthetic(kind, s[0], s[1]), g8, g9)
			fmt.Printf("%d %d %d 0x%016x 0x%016x\n", kind, s[0], s[1], f.a, f.d)
		}
	}
}
