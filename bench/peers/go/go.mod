module marrowkite/bench/peers

go 1.19

require golang.org/x/image v0.0.0

// Debian's golang-golang-x-image-dev: built offline, no module proxy.
replace golang.org/x/image => /usr/share/gocode/src/golang.org/x/image
