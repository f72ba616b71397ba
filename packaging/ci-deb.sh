#!/usr/bin/env bash
# CI step: build the Debian package with CPack, unpack it into a fresh folder root, and run the
# installed simulator there on a real terminal to its menu. Any problem ends the step non-zero.
# Usage: bash packaging/ci-deb.sh [BUILDDIR]     (default build-deb/)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build-deb}

step() { echo "ci-deb: $*"; }
die() { echo "ci-deb: FAILED: $*" >&2; exit 1; }
trap 'echo "ci-deb: FAILED at line $LINENO: $BASH_COMMAND" >&2' ERR

# ---- tools: the build's, CPack's (dpkg-shlibdeps, file), the run's (tmux) and man's ----------------
tools=(cmake:cmake ninja:ninja-build g++:g++ pkg-config:pkg-config dpkg-shlibdeps:dpkg-dev
       file:file tmux:tmux man:man-db groff:groff-base)
missing=()
for pair in "${tools[@]}"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair#*:}")
done
dpkg-query -W -f='${Status}' libpci-dev 2>/dev/null | grep -q "install ok installed" || missing+=(libpci-dev)
if ((${#missing[@]})); then
    [ "$(id -u)" -eq 0 ] || die "missing ${missing[*]}; install them or run as root"
    step "installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# ---- the package ------------------------------------------------------------------------------
step "building the binaries (the project's default optimisation, stripped in the package) and the package in $build/"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTROK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -f "$build"/vantrok_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; die "cpack"; }
debs=("$build"/vantrok_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || die "expected one vantrok_*.deb in $build, found: ${debs[*]}"
deb=$(cd "$(dirname "${debs[0]}")" && pwd)/$(basename "${debs[0]}")
step "built $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = vantrok ] || die "the package is not named vantrok"
depends=$(dpkg-deb -f "$deb" Depends)
step "Depends: $depends"
names=$(echo "$depends" | tr ',|' '\n\n' | sed -e 's/^ *//' -e 's/[ (].*//')
for d in libpci3 libc6 libstdc++6 adduser; do
    echo "$names" | grep -qxF "$d" || die "Depends lacks $d"
done
if echo "$depends" | grep -Eq 'libasan|libubsan'; then die "the package depends on a sanitizer run-time"; fi

want="./usr/bin/vantrok
./usr/bin/vantrok-basic
./usr/bin/vantrok-basic-sim
./usr/bin/vantrok-sim
./usr/lib/udev/rules.d/60-vantrok.rules
./usr/share/man/man1/vantrok-basic-sim.1.gz
./usr/share/man/man1/vantrok-basic.1.gz
./usr/share/man/man1/vantrok-sim.1.gz
./usr/share/man/man1/vantrok.1.gz"
got=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
[ "$got" = "$want" ] || { diff <(echo "$want") <(echo "$got") >&2 || true; die "the package's files differ from the expected ones"; }
[ "$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -c '60-vantrok.rules$')" -eq 1 ] || die "the udev rule is in the package more than once"

control=$(mktemp -d)
root=$(mktemp -d)
work=$(mktemp -d)
# shellcheck source=../tests/docs/tmux_lib.sh
. "$repo/tests/docs/tmux_lib.sh"
trap 'tmx_stop; rm -rf "$control" "$root" "$work"' EXIT
dpkg-deb -e "$deb" "$control"
for script in postinst postrm; do
    [ -x "$control/$script" ] || die "$script is missing or not executable"
    sh -n "$control/$script" || die "$script does not parse"
done

step "checking that apt-get can install it (simulated)"
apt-get install --simulate -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; die "apt-get install ./$(basename "$deb") would fail"; }

# ---- a fresh folder root ----------------------------------------------------------------------
step "unpacking into a fresh root $root"
dpkg -x "$deb" "$root"
for f in "$root"/usr/bin/*; do
    if ldd "$f" | grep -q 'not found'; then ldd "$f" >&2; die "$f: a library is not found"; fi
done
for page in "$root"/usr/share/man/man1/*.1.gz; do
    MANPATH="$root/usr/share/man" MANWIDTH=80 man --warnings "$(basename "$page" .1.gz)" >/dev/null 2>"$work/man.err"
    [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; die "man $(basename "$page" .1.gz) warns"; }
done

menu_run() { # BINARY ROW_OF_CHOOSE
    tmx_stop
    tmx_start "$work" 80 25 "'$root/usr/bin/$1'" || die "tmux would not start $1"
    tmx_wait_screen "TALVERON I/O CARD Q.C. Program V1.2" >/dev/null || die "$1 from the package shows no menu"
    tmx_wait_screen "Choose:" >/dev/null || die "$1: no prompt"
    tmx_screen | sed -n "${2}p" | grep -q '^ *Choose:$' || { tmx_screen >&2; die "$1: the prompt is not in row $2"; }
    tmx_keys Escape
    local status
    status=$(tmx_wait_exit) || die "$1 did not end on ESC"
    [ "$status" = 0 ] || die "$1 ended with status $status after ESC"
    step "$1 from the package: menu shown, ESC, status 0"
}
# The rows: CHOOSE_ROW of each edition (src/vantrok.h).
menu_run vantrok-sim 16
menu_run vantrok-basic-sim 15

# The real-hardware binary starts and reaches the PCI lookup: without the card, its one line and
# status 1; on a station with the card, its menu.
tmx_stop
tmx_start "$work" 80 25 "'$root/usr/bin/vantrok'" || die "tmux would not start vantrok"
if tmx_wait_screen "Can not find PCI 8255/8253 card\\.|Choose:" >/dev/null; then
    if tmx_screen | grep -q "Choose:"; then tmx_keys Escape; fi
    status=$(tmx_wait_exit) || die "vantrok did not end"
    case $status in 0 | 1) step "vantrok from the package: PCI lookup done, status $status" ;;
    *) tmx_screen >&2; die "vantrok ended with status $status" ;; esac
else
    die "vantrok from the package showed neither the card's absence nor its menu"
fi

# The installed binaries do what the installed manual page shows.
gzip -dc "$root/usr/share/man/man1/vantrok-sim.1.gz" >"$work/vantrok-sim.1"
bash "$repo/tests/docs/man_examples.sh" "$root/usr/bin" "$work/vantrok-sim.1" || die "the installed manual's examples"

step "OK: $(basename "$deb")"
