// The Go peers of the vision benchmarks, with the same semantics as ours:
// the fingerprint with x/image/draw's ApproxBiLinear into 8x8 and 9x8 grey
// images (also an independent reference for our bits), and the upload JPEG
// with x/image/draw's CatmullRom and image/jpeg.
//
//	peers table                     fingerprints of the synthetic images
//	peers hash W H N                ns per fingerprint of a W x H frame
//	peers encode SRC.ppm N OUT.jpg  median ms of scale-to-1280 + JPEG q75
package main

import (
	"bufio"
	"bytes"
	"fmt"
	"image"
	"image/color"
	"image/jpeg"
	"io"
	"math/bits"
	"os"
	"sort"
	"strconv"
	"time"

	"golang.org/x/image/draw"
)

// readPPM reads a binary PPM (P6, maxval 255) into an opaque RGBA image.
func readPPM(path string) (*image.RGBA, error) {
	f, err := os.Open(path)
	if err != nil {
		return nil, err
	}
	defer f.Close()
	r := bufio.NewReader(f)
	var magic string
	var w, h, maxval int
	if _, err := fmt.Fscan(r, &magic, &w, &h, &maxval); err != nil {
		return nil, err
	}
	if magic != "P6" || maxval != 255 {
		return nil, fmt.Errorf("not a P6/255 file")
	}
	if _, err := r.ReadByte(); err != nil { // the one white-space byte
		return nil, err
	}
	rgb := make([]byte, w*h*3)
	if _, err := io.ReadFull(r, rgb); err != nil {
		return nil, err
	}
	img := image.NewRGBA(image.Rect(0, 0, w, h))
	for i := 0; i < w*h; i++ {
		img.Pix[i*4] = rgb[i*3]
		img.Pix[i*4+1] = rgb[i*3+1]
		img.Pix[i*4+2] = rgb[i*3+2]
		img.Pix[i*4+3] = 255
	}
	return img, nil
}

func encodeUpload(src *image.RGBA, limit int) []byte {
	w, h := src.Bounds().Dx(), src.Bounds().Dy()
	longer := w
	if h > longer {
		longer = h
	}
	var img image.Image = src
	if longer > limit {
		s := float64(limit) / float64(longer)
		dw, dh := int(float64(w)*s+0.5), int(float64(h)*s+0.5)
		if dw < 1 {
			dw = 1
		}
		if dh < 1 {
			dh = 1
		}
		dst := image.NewRGBA(image.Rect(0, 0, dw, dh))
		draw.CatmullRom.Scale(dst, dst.Bounds(), src, src.Bounds(), draw.Src, nil)
		img = dst
	}
	var buf bytes.Buffer
	if err := jpeg.Encode(&buf, img, &jpeg.Options{Quality: 75}); err != nil {
		panic(err)
	}
	return buf.Bytes()
}

func median(d []time.Duration) time.Duration {
	sort.Slice(d, func(i, j int) bool { return d[i] < d[j] })
	return d[len(d)/2]
}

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
	if len(os.Args) > 1 && os.Args[1] == "encode" {
		src, err := readPPM(os.Args[2])
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		n, _ := strconv.Atoi(os.Args[3])
		var out []byte
		times := make([]time.Duration, 0, n)
		for i := 0; i < n; i++ {
			start := time.Now()
			out = encodeUpload(src, 1280)
			times = append(times, time.Since(start))
		}
		if err := os.WriteFile(os.Args[4], out, 0o644); err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		fmt.Printf("%.2f\n", float64(median(times).Microseconds())/1000)
		return
	}
	if len(os.Args) > 1 && os.Args[1] == "scale" {
		// The resampled pixels alone, as PPM, for comparing resamplers.
		src, err := readPPM(os.Args[2])
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		dst := image.NewRGBA(image.Rect(0, 0, 1280, 720))
		draw.CatmullRom.Scale(dst, dst.Bounds(), src, src.Bounds(), draw.Src, nil)
		f, _ := os.Create(os.Args[3])
		fmt.Fprintf(f, "P6\n1280 720\n255\n")
		rgb := make([]byte, 0, 1280*720*3)
		for i := 0; i < 1280*720; i++ {
			rgb = append(rgb, dst.Pix[i*4], dst.Pix[i*4+1], dst.Pix[i*4+2])
		}
		f.Write(rgb)
		f.Close()
		return
	}
	if len(os.Args) > 1 && os.Args[1] == "hash" {
		w, _ := strconv.Atoi(os.Args[2])
		h, _ := strconv.Atoi(os.Args[3])
		n, _ := strconv.Atoi(os.Args[4])
		img := synthetic(3, w, h)
		var sink uint64
		// Median of 15 rounds of n fingerprints each.
		times := make([]time.Duration, 0, 15)
		for round := 0; round < 15; round++ {
			start := time.Now()
			for i := 0; i < n; i++ {
				f := of(img, g8, g9)
				sink += uint64(bits.OnesCount64(f.a))
			}
			times = append(times, time.Since(start)/time.Duration(n))
		}
		fmt.Printf("%d\n", median(times).Nanoseconds())
		if sink == 1 {
			fmt.Println()
		}
		return
	}
	sizes := [][2]int{{320, 240}, {3, 2}, {8, 8}, {9, 8}, {17, 13}, {1000, 7}, {1921, 1081}, {64, 48},
		{3840, 2160}, {2560, 1440}, {1366, 768}, {5, 5}, {2, 9}, {1, 1}, {4097, 3}}
	for kind := 0; kind < 4; kind++ {
		for _, s := range sizes {
			f := of(synthetic(kind, s[0], s[1]), g8, g9)
			fmt.Printf("%d %d %d 0x%016x 0x%016x\n", kind, s[0], s[1], f.a, f.d)
		}
	}
}
