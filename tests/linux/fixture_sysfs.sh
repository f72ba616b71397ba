# SPDX-License-Identifier: GPL-2.0-or-later
# What the binaries' tests on a fixture sysfs tree share: the script again in a private mount
# namespace (root only; skipped otherwise), tmux.sh, and the fixture tree bound over /sys/bus/pci.
# Source it from the script with its arguments as they came.
if [[ -z ${VANTROK_E2E_PRIVATE_MOUNTS:-} ]]; then
    if [[ $(id -u) != 0 ]] || ! unshare -m true 2>/dev/null; then
        echo "SKIP: a private mount namespace needs root"
        exit 77
    fi
    exec unshare -m --propagation private env VANTROK_E2E_PRIVATE_MOUNTS=1 bash "$0" "$@"
fi

source "$(dirname "${BASH_SOURCE[0]}")/../support/tmux.sh"

# Lays out the tree with FIXTURE_TOOL (and its ARGS) and binds it over /sys/bus/pci.
bind_fixture_tree() { # FIXTURE_TOOL [ARGS...]
    "$1" "$TMX_DIR/pci" "${@:2}" || tmx_fail "no fixture tree"
    mount --bind "$TMX_DIR/pci" /sys/bus/pci || { echo "SKIP: cannot bind a tree over /sys/bus/pci"; exit 77; }
}
