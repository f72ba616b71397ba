#!/usr/bin/env bash
# The Debian package built and checked: twice in a clean chroot of its build dependencies and compared, lintian, hardening-check, a run from a fresh root; as root installed, autopkgtest, purged.
# SPDX-License-Identifier: GPL-2.0-or-later
#
# Usage: bash packaging/ci-deb.sh [BUILDDIR]     (default build-deb/; ./dev package runs it)
# The clean chroot's downloads are kept in VANTROK_CACHE_DIR/ci-deb (default ~/.cache/vantrok).
# Leaves BUILDDIR/vantrok_VERSION_ARCH.deb, its -dbgsym package, the source package and the
# .changes. The install, autopkgtest and purge steps need root and are skipped without it; as
# root, an installed vantrok is refused before anything is installed or built.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build-deb}

step() { printf "ci-deb: [%4d s] %s\n" "$SECONDS" "$*"; }
die() { echo "ci-deb: FAILED: $*" >&2; exit 1; }
trap 'echo "ci-deb: FAILED at line $LINENO: $BASH_COMMAND" >&2' ERR

# As root the check installs its package on this machine and compares the machine before and
# after the purge: a vantrok there already is refused first, not after the build.
if [ "$(id -u)" -eq 0 ]; then
    installed=$(dpkg-query -W -f='${db:Status-Status}' vantrok 2>/dev/null || true)
    case $installed in
    "" | not-installed) ;;
    *) die "vantrok is $installed on this machine: the check installs and purges its own build and compares the machine before and after; purge it first (apt-get purge -y vantrok)" ;;
    esac
fi

./dev deps package
# What the README promises of that tier: the package builds here too, outside the chroot.
dpkg-checkbuilddeps || die "./dev deps package does not install every build dependency of debian/control"

version=$(dpkg-parsechangelog -SVersion)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
binaries=(vantrok vantrok-basic vantrok-sim vantrok-basic-sim vantrok-report vantrok-ship)
mkdir -p "$build"
build=$(cd "$build" && pwd)
rm -rf "$build/vantrok-$version" "$build/second" "$build/repro" "$build/autopkgtest" "$build"/vantrok[_-]* \
    "$build"/{failed,installed.txt,build-dep.log,build.log,mmdebstrap.log}
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}

work=$(mktemp -d)
# shellcheck source=../tests/support/tmux.sh
. "$repo/tests/support/tmux.sh"
TMX_ON_FAIL=return # a failed wait is reported by the die after it
made_run_udev=
installed_here=
cleanup() {
    tmx_cleanup
    rm -rf "$work"
    # A failed check leaves the machine as it found it, but for the group.
    if [ -n "$installed_here" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq purge vantrok >/dev/null 2>&1 || true
    fi
    if [ -n "$made_run_udev" ]; then rmdir /run/udev 2>/dev/null || true; fi
}
trap cleanup EXIT

# The tree as it stands (committed or not, without what git ignores, such as build folders), with
# every time stamp at the release's, so that no copy differs from another but for its place.
export_tree() { # DEST
    mkdir -p "$1"
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
            tar --null -T - -c | tar -x -C "$1"
    else
        tar -c --exclude='./build*' --exclude=./.cache --exclude='./obj-*' . | tar -x -C "$1"
    fi
    local release
    release=$(dpkg-parsechangelog -l "$1/debian/changelog" -STimestamp)
    # Sources stamped after the clock's now are newer than all the build makes, and CMake's build
    # files would never be up to date: a release dated in the future is refused here, said plainly.
    if ((release > $(date +%s))); then
        die "debian/changelog's release is dated after now ($(date -u -d "@$release")): date it now or earlier"
    fi
    find "$1" -exec touch -h -d "@$release" {} +
}

# ---- the package, twice, in a clean chroot ------------------------------------------------------
# A build environment with nothing but what debian/control's Build-Depends names: Debian's
# build-essential set (mmdebstrap's buildd variant, as on Debian's build daemons), then
# `apt-get build-dep` of the tree without Recommends. A build dependency that debian/control
# forgets fails here, however much this machine has installed. The chroot comes from the Debian
# mirror that this machine's apt uses (its Debian entries of /etc/apt/sources.list{,.d}), and the
# packages it downloads are kept in CACHE/apt for the next run, which needs none of them.
# Inside, the package is built twice, in two folders at different depths (a path that leaks in
# changes a length, too), by an unprivileged user, as Rules-Requires-Root: no promises.
cache=${VANTROK_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/vantrok}/ci-deb
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")

debian_sources() { # DIR: the Debian entries of this machine's apt sources, one-line and deb822
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        if [ -f "$f" ]; then grep -E '^deb[[:space:]]' "$f" | grep -E '/debian(-security)?/?[[:space:]]' || true; fi
    done >"$1/debian.list"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        grep -v '^#' "$f" | awk 'BEGIN { RS = ""; ORS = "\n\n" }
            /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ && /(^|\n)URIs:[^\n]*\/debian(-security)?\/?([ \t\n]|$)/ &&
            !/(^|\n)Enabled:[ \t]*no/'
    done >"$1/debian.sources"
    [ -s "$1/debian.list" ] || [ -s "$1/debian.sources" ] || echo "deb http://deb.debian.org/debian $codename main" >"$1/debian.list"
    for f in "$1/debian.list" "$1/debian.sources"; do if [ -s "$f" ]; then echo "$f"; fi; done
    return 0
}

clean_build() { # STAGE(the exported tree)
    local stage=$1 sources
    mkdir -p "$work/apt"
    mapfile -t sources < <(debian_sources "$work/apt")
    # The cache, shared by every run of this user, is changed under its lock only: this run seeds
    # the chroot from its own links to it, and puts back what the chroot had.
    local seed=$cache/apt.seed.$$ fresh=$cache/apt.new.$$
    mkdir -p "$seed"
    (flock 9 && if [ -d "$cache/apt" ]; then cp -al "$cache/apt/." "$seed/"; fi) 9>"$cache/lock" || true
    # Run inside the chroot as root: the build dependencies, then the two builds as nobody. The
    # status goes to a file, so that the logs come out of the chroot either way.
    cat >"$work/inside.sh" <<INSIDE
set -u
cd /build
{
    DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends build-dep "/build/vantrok-$version" &&
    dpkg-query -W -f='\${binary:Package} \${Version}\n' >/build/installed.txt &&
    chown -R nobody:nogroup /build
} >/build/build-dep.log 2>&1 || { echo build-dep >/build/failed; exit 0; }
as_nobody() { HOME=/nonexistent setpriv --reuid=nobody --regid=nogroup --clear-groups -- "\$@"; }
( cd "/build/vantrok-$version" && as_nobody dpkg-buildpackage -us -uc ) >/build/build.log 2>&1 ||
    { echo build >/build/failed; exit 0; }
( cd "/build/second/folder/vantrok-$version" && as_nobody dpkg-buildpackage -us -uc -b ) >/build/second/build.log 2>&1 ||
    { echo second >/build/failed; exit 0; }
INSIDE
    mmdebstrap --variant=buildd --mode=auto --quiet --skip=essential/unlink \
        --aptopt='Acquire::Retries "3"' \
        --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
        --setup-hook="sync-in '$seed' /var/cache/apt/archives/" \
        --customize-hook="mkdir -p \"\$1/build/vantrok-$version\" \"\$1/build/second/folder/vantrok-$version\"" \
        --customize-hook="sync-in '$stage' /build/vantrok-$version" \
        --customize-hook="sync-in '$stage' /build/second/folder/vantrok-$version" \
        --customize-hook="upload '$work/inside.sh' /build/inside.sh" \
        --customize-hook="chroot \"\$1\" env DEB_BUILD_OPTIONS='$DEB_BUILD_OPTIONS' sh /build/inside.sh" \
        --customize-hook="sync-out /var/cache/apt/archives '$fresh'" \
        --customize-hook="sync-out /build '$build'" \
        "$codename" /dev/null "${sources[@]}" </dev/null >"$build/mmdebstrap.log" 2>&1 ||
        { rm -rf "$seed" "$fresh"; tail -40 "$build/mmdebstrap.log" >&2; die "mmdebstrap: the clean chroot (log: $build/mmdebstrap.log)"; }
    rm -rf "$seed" "$fresh/partial" "$fresh/lock" "$build/inside.sh"
    (flock 9 && rm -rf "$cache/apt" && mv "$fresh" "$cache/apt") 9>"$cache/lock" || rm -rf "$fresh"
    if [ -f "$build/failed" ]; then
        local log what
        case $(cat "$build/failed") in
        build-dep) log=$build/build-dep.log what="apt-get build-dep" ;;
        build) log=$build/build.log what="dpkg-buildpackage in /build/vantrok-$version" ;;
        *) log=$build/second/build.log what="dpkg-buildpackage in /build/second/folder/vantrok-$version" ;;
        esac
        # The first errors, then the end: dh_auto_configure buries CMake's error under its cache.
        { grep -E -m3 -A10 '^CMake Error|: error:|^E: ' "$log" || true; echo ...; tail -12 "$log"; } >&2
        die "$what failed in the clean chroot, which has only the Build-Depends of debian/control (log: $log)"
    fi
}

src=$build/vantrok-$version
src2=$build/second/folder/vantrok-$version
step "building the source and binary packages in a clean $codename chroot, in /build and /build/second/folder"
export_tree "$work/tree"
clean_build "$work/tree"
step "clean chroot: $(wc -l <"$build/installed.txt") packages, the build dependencies and the buildd set"
deb=$build/vantrok_${version}_${arch}.deb
dbgsym=$build/vantrok-dbgsym_${version}_${arch}.deb
changes=$build/vantrok_${version}_${arch}.changes
for f in "$deb" "$dbgsym" "$changes" "$build/vantrok_$version.dsc"; do [ -f "$f" ] || die "no $(basename "$f")"; done
step "built $(find "$build" -maxdepth 1 -type f -name 'vantrok[_-]*' -printf '%f\n' | sort | tr '\n' ' ')"

for f in "$deb" "$dbgsym"; do
    other=$build/second/folder/$(basename "$f")
    if ! cmp -s "$f" "$other"; then
        diff <(dpkg-deb -c "$f") <(dpkg-deb -c "$other") >&2 || true
        diff <(dpkg-deb -I "$f" md5sums) <(dpkg-deb -I "$other" md5sums) >&2 || true
        die "$(basename "$f") differs between the two folders"
    fi
done
for b in "${binaries[@]}"; do
    cmp -s "$src/obj-"*/bin/"$b" "$src2/obj-"*/bin/"$b" || die "the unstripped $b differs between the two folders"
done
step "reproducible: both packages and the five unstripped binaries byte-identical between the two folders"

# What a build leaves in the tree is what git ignores, so that it never shows as untracked.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$work/tree" && find . ! -type d -printf '%P\n' | sort) >"$work/exported"
    (cd "$src" && find . ! -type d -printf '%P\n' | sort) >"$work/built"
    comm -13 "$work/exported" "$work/built" | git check-ignore --no-index --verbose --non-matching --stdin |
        awk -F '\t' '$1 == "::" { print $2 }' >"$work/untracked"
    [ ! -s "$work/untracked" ] || { sed 's/^/  /' "$work/untracked" >&2; die "the build leaves files in the tree that git does not ignore"; }
    step "the build leaves in the tree only what .gitignore names"
fi

# The project's own flags (a developer's or a station's cmake build, no dpkg-buildflags) give the
# same bytes from two folders as well.
for d in "$build/repro/one" "$build/repro/and/two"; do
    export_tree "$d"
    cmake -S "$d" -B "$d/build" -G Ninja -DVANTROK_TESTS=OFF >/dev/null
    cmake --build "$d/build" --target "${binaries[@]}" >/dev/null
done
for b in "${binaries[@]}"; do
    cmp -s "$build/repro/one/build/bin/$b" "$build/repro/and/two/build/bin/$b" || die "cmake build: $b differs between two folders"
done
rm -rf "$build/repro" "$build/second"
step "reproducible: the cmake build's five binaries byte-identical between two folders"

# ---- what is in it ----------------------------------------------------------------------------
[ "$(dpkg-deb -f "$deb" Package)" = vantrok ] || die "the package is not named vantrok"
depends=$(dpkg-deb -f "$deb" Depends)
step "Depends: $depends"
names=$(echo "$depends" | tr ',|' '\n\n' | sed -e 's/^ *//' -e 's/[ (].*//')
for d in libpci3 libre2-9 libc6 libstdc++6 adduser tzdata libsimdjson14 zlib1g libpq5; do
    grep -qxF "$d" <<<"$names" || die "Depends lacks $d"
done
if grep -Eq 'libasan|libubsan' <<<"$depends"; then die "the package depends on a sanitizer run-time"; fi

want="./lib/udev/rules.d/60-vantrok.rules
./usr/bin/vantrok
./usr/bin/vantrok-basic
./usr/bin/vantrok-basic-sim
./usr/bin/vantrok-report
./usr/bin/vantrok-ship
./usr/bin/vantrok-sim
./usr/share/doc/vantrok/README.md.gz
./usr/share/doc/vantrok/changelog.gz
./usr/share/doc/vantrok/copyright
./usr/share/doc/vantrok/hardware.md.gz
./usr/share/man/man1/vantrok-basic-sim.1.gz -> vantrok-sim.1.gz
./usr/share/man/man1/vantrok-basic.1.gz -> vantrok.1.gz
./usr/share/man/man1/vantrok-report.1.gz
./usr/share/man/man1/vantrok-ship.1.gz
./usr/share/man/man1/vantrok-sim.1.gz
./usr/share/man/man1/vantrok.1.gz
./usr/share/vantrok/vantrok-record.schema.json"
got=$(dpkg-deb -c "$deb" | grep -v '^d' | sed 's/^.* \.\//.\//' | sort)
[ "$got" = "$want" ] || { diff <(echo "$want") <(echo "$got") >&2 || true; die "the package's files differ from the expected ones"; }

control=$work/control
dpkg-deb -e "$deb" "$control"
for script in postinst postrm; do
    [ -x "$control/$script" ] || die "$script is missing or not executable"
    sh -n "$control/$script" || die "$script does not parse"
done

# ---- Debian's checks --------------------------------------------------------------------------
step "lintian -EvIL +pedantic on the source and binary packages"
lintian -EvIL +pedantic "$changes" 2>&1 | grep -v '^running with root privileges' | tee "$work/lintian" || true
if grep -q '^[EW]:' "$work/lintian"; then die "lintian reports errors or warnings"; fi
step "lintian: $(grep -c '^[A-Z]:' "$work/lintian" || true) tags, none an error or a warning"

root=$work/root
dpkg -x "$deb" "$root"
step "hardening-check on the packaged binaries"
hardening-check "${binaries[@]/#/$root/usr/bin/}" || die "hardening-check"

for page in vantrok vantrok-sim vantrok-report vantrok-ship; do
    mandoc -Tlint -W warning "$root/usr/share/man/man1/$page.1.gz" || die "mandoc -Tlint warns on $page(1)"
done

# ---- the package's files in a fresh folder root -----------------------------------------------
for f in "$root"/usr/bin/*; do
    if grep -q 'not found' <<<"$(ldd "$f")"; then ldd "$f" >&2; die "$f: a library is not found"; fi
done
for name in vantrok vantrok-basic vantrok-sim vantrok-basic-sim vantrok-report vantrok-ship; do
    MANPATH="$root/usr/share/man" MANWIDTH=80 man --warnings "$name" >"$work/man.txt" 2>"$work/man.err" || die "man $name"
    [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; die "man $name warns"; }
done

menu_run() { # BINARY ROW_OF_CHOOSE
    tmx_stop
    tmx_start "$work" 80 25 "'$root/usr/bin/$1'" || die "tmux would not start $1"
    tmx_wait_screen "TALVERON I/O CARD Q.C. Program V1.2" >/dev/null || die "$1 from the package shows no menu"
    tmx_wait_screen "Choose:" >/dev/null || die "$1: no prompt"
    grep -q '^ *Choose:$' <<<"$(tmx_screen | sed -n "${2}p")" || { tmx_screen >&2; die "$1: the prompt is not in row $2"; }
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
    if tmx_screen_has "Choose:"; then tmx_keys Escape; fi
    status=$(tmx_wait_exit) || die "vantrok did not end"
    case $status in 0 | 1) step "vantrok from the package: PCI lookup done, status $status" ;;
    *) tmx_screen >&2; die "vantrok ended with status $status" ;; esac
else
    die "vantrok from the package showed neither the card's absence nor its menu"
fi
tmx_stop

# The fleet report from the package reads a record line and says so.
summary=$(printf '%s\n' '{"event":"card_missing","time":"2026-12-24T08:00:00.000Z","host":"st-01","program":"vantrok","version":"1.2.0","edition":"full","simulated":false,"bios_function":"B102","bios_status":"86","location":null}' |
    "$root/usr/bin/vantrok-report" --strict -) || die "vantrok-report from the package ended $? on a record line"
grep -qx 'card_missing: 1' <<<"$summary" || die "vantrok-report from the package does not count a record line"
step "vantrok-report from the package: a record line counted"
"$root/usr/bin/vantrok-ship" --version | grep -qx "vantrok-ship $version" ||
    die "vantrok-ship from the package does not start or names another version"
step "vantrok-ship from the package: it starts, with libpq"

# The installed binaries do what the installed manual page shows.
gzip -dc "$root/usr/share/man/man1/vantrok-sim.1.gz" >"$work/vantrok-sim.1"
bash "$repo/tests/docs/man_examples.sh" "$root/usr/bin" "$work/vantrok-sim.1" || die "the installed manual's examples"

# ---- installed on this machine, tested, purged (root only) ------------------------------------
if [ "$(id -u)" -ne 0 ]; then
    apt-get install --simulate -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; die "apt-get install ./$(basename "$deb") would fail"; }
    step "skipped without root: install, autopkgtest, purge (apt-get install simulated only)"
    step "OK: $(basename "$deb")"
    exit 0
fi

# What an install and a purge may change: packages and files, not logs, caches or apt's lists.
# The group stays by design and is checked on its own.
snapshot() {
    dpkg-query -W -f='${binary:Package} ${Version} ${db:Status-Abbrev}\n' | sort
    find /etc /lib /opt /srv /usr /var -xdev \
        \( -path /var/cache -o -path /var/log -o -path /var/tmp -o -path /var/lib/apt -o -path /var/lib/dpkg \
           -o -path /var/lib/man-db -o -path /etc/group- -o -path /etc/gshadow- -o -path /etc/ld.so.cache \) -prune -o -print |
        sort
}
snapshot >"$work/before"

# udev installed but no daemon, with /run/udev there as in a container: the maintainer scripts
# stay silent. (Where the daemon runs, /run/udev is its own and is left as it is.)
if [ ! -e /run/udev ]; then mkdir /run/udev && made_run_udev=1; fi
# The lines a maintainer script printed: those between dpkg's own lines for the package.
script_output() { # LOG
    awk '/^(Setting up|Removing|Purging configuration files for) vantrok /{ inside = 1; next }
         /^(Processing triggers|Selecting|Preparing|Unpacking|Setting up|Removing|Purging|\(Reading database)/{ inside = 0 }
         inside' "$1"
}

# The README's own install and purge lines, as an operator pastes them (SUDO empty for root), with
# no terminal and no DEBIAN_FRONTEND: they must not stop at a question. Another apt on this machine
# is waited for, as the other apt runs here do.
readme_command() { # PATTERN: the README's command that starts so, in a code block or in backticks
    grep -o -m1 -E "(^|\`)$1[^\`#]*" "$repo/README.md" | sed -e 's/^`//' -e 's/ *$//'
}
printf 'DPkg::Lock::Timeout "300";\n' >"$work/apt.conf"
as_readme() { # COMMAND LOG
    step "as the README writes it: $1"
    env -u DEBIAN_FRONTEND APT_CONFIG="$work/apt.conf" SUDO= bash -c "$1" </dev/null >"$2" 2>&1 ||
        { cat "$2" >&2; die "the README's $1"; }
}
install_line=$(readme_command '\$SUDO apt-get install ')
purge_line=$(readme_command '\$SUDO apt-get purge ')
[ -n "$install_line" ] && [ -n "$purge_line" ] || die "the README has no \$SUDO apt-get install or purge line"
readme_deb=${install_line##* }
[ "$(basename "$readme_deb")" = "$(basename "$deb")" ] ||
    die "the README installs $readme_deb, the build made $(basename "$deb")"

installed_here=1
as_readme "${install_line% *} $deb" "$work/install.log"
[ -z "$(script_output "$work/install.log")" ] || { script_output "$work/install.log" >&2; die "the postinst printed something"; }
getent group vantrok >/dev/null || die "the package did not make the group vantrok"
for name in vantrok-basic vantrok-basic-sim; do
    MANWIDTH=80 man --warnings "$name" >"$work/man.txt" 2>"$work/man.err" || die "man $name"
    grep -q '^VANTROK' <<<"$(head -1 "$work/man.txt")" || die "man $name does not open the installed page"
    [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; die "man $name warns"; }
done
[ "$(command -v vantrok-sim)" = /usr/bin/vantrok-sim ] || die "vantrok-sim is not the installed one"
step "installed: postinst silent, group vantrok there, man vantrok-basic opens vantrok(1)"

step "autopkgtest (null runner) on the installed package"
autopkgtest --output-dir="$build/autopkgtest" "$deb" "$src/" -- null >"$work/autopkgtest.log" 2>&1 ||
    { cat "$work/autopkgtest.log" >&2; die "autopkgtest"; }
sed 's/^/ci-deb:   /' "$build/autopkgtest/summary"
if grep -qv ' PASS$' "$build/autopkgtest/summary"; then die "autopkgtest: a test did not pass"; fi

as_readme "$purge_line" "$work/purge.log"
installed_here=
[ -z "$(script_output "$work/purge.log")" ] || { script_output "$work/purge.log" >&2; die "the postrm printed something"; }
if [ -n "$made_run_udev" ]; then rmdir /run/udev && made_run_udev=; fi
snapshot >"$work/after"
diff "$work/before" "$work/after" >&2 || die "install, autopkgtest and purge left the machine changed (above)"
getent group vantrok >/dev/null || die "the purge removed the group vantrok, which stays by design"
# man-db's cache is its own (its daily clean-up empties it of pages unread for a week): the copies
# of the pages it formatted for root's man above stay, where the README says they do.
stays=$(grep -o -m1 '/var/cache/man/[^`]*vantrok[^`]*' "$repo/README.md" || true)
[ -n "$stays" ] || die "the README does not say which of man-db's cached pages stay after the purge"
find /var/cache/man -name '*vantrok*' >"$work/cached"
while read -r f; do
    # shellcheck disable=SC2053 # the README's words are a pattern
    [[ $f == $stays ]] || die "$f stays after the purge, and the README does not say so"
done <"$work/cached"
[ -s "$work/cached" ] || die "man-db kept no page of vantrok in its cache: the README says $stays stay"
step "purged: postrm silent, the machine as before but for the group vantrok and man-db's $stays"

step "OK: $(basename "$deb")"
