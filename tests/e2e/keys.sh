#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Every key of the tables reaches the program as its PC code, as tmux sends it (and, as raw bytes,
# the forms of the other terminals: the Linux console, kitty, xterm's modifyOtherKeys, rxvt, UTF-8).
# usage: keys.sh PROBE
source "$(dirname "$0")/../support/tmux.sh"
probe=$1

# tmux key (or -H and hex bytes) | the codes the program gets
KEYS=(
    "a|61" "Z|5A" "5|35" "Enter|0D" "Tab|09" "BSpace|08" "C-h|08" "Space|20" "C-a|01"
    "Up|00 48" "Down|00 50" "Left|00 4B" "Right|00 4D"
    "Home|00 47" "End|00 4F" "PPage|00 49" "NPage|00 51" "IC|00 52" "DC|00 53"
    "F1|00 3B" "F2|00 3C" "F3|00 3D" "F4|00 3E" "F5|00 3F" "F6|00 40" "F7|00 41" "F8|00 42"
    "F9|00 43" "F10|00 44" "F11|00 85" "F12|00 86"
    "S-F1|00 54" "S-F10|00 5D" "C-F1|00 5E" "C-F10|00 67" "M-F1|00 68" "M-F10|00 71"
    "C-Left|00 73" "C-Right|00 74" "C-Up|00 8D" "C-Down|00 91"
    "M-q|00 10" "M-p|00 19" "M-a|00 1E" "M-l|00 26" "M-z|00 2C" "M-n|00 31" "M-m|00 32"
    "M-1|00 78" "M-0|00 81" "BTab|00 0F"
    "-H 1b 5b 5b 41|00 3B"                 # Linux console F1
    "-H 1b 5b 5b 45|00 3F"                 # Linux console F5
    "-H 1b 4f 41|00 48"                    # Up in application mode
    "-H 1b 5b 48|00 47"                    # Home, xterm and VTE
    "-H 1b 5b 31 3b 35 44 61|00 73 61"     # two keys in one read
    "-H 1b 5b 32 30 30 7e 31 1b 5b 32 30 31 7e|31" # a pasted "1" without its markers
    "-H 1b 5b 39 39 7e|"                   # an unknown sequence: nothing
    "-H 1b 5b 3c 30 3b 31 3b 31 4d|"       # a mouse report: nothing
    "M-Enter|00 1C" "M-BSpace|00 0E"
    "-H c3 a4|84"                          # a-umlaut: its code page 437 code
    "-H e2 82 ac|3F"                       # the euro sign, which code page 437 has not
    "-H 1b 5b 32 37 75|1B"                 # kitty's Esc
    "-H 1b 5b 31 31 33 3b 33 75|00 10"     # kitty's Alt+Q
    "-H 1b 5b 32 37 3b 35 3b 39 39 7e|03"  # modifyOtherKeys' Ctrl+C
    "-H 1b 5b 61|00 48"                    # rxvt's Shift+Up
    "-H 1b 4f 61|00 8D"                    # rxvt's Ctrl+Up
    "-H 1b 5b 31 31 5e|00 5E"              # rxvt's Ctrl+F1
    "-H 1b 5b 37 24|00 47"                 # rxvt's Shift+Home
    "-H 1b 5b 37 5e|00 77"                 # rxvt's Ctrl+Home
)

tmx_run 80 25 "$probe" keys
tmx_wait_text "codes:"
for entry in "${KEYS[@]}"; do
    key=${entry%%|*}
    want=${entry#*|}
    tmx_send C-l
    tmx_wait "a fresh line" tmx_has_line "codes:"
    # shellcheck disable=SC2086 # the key may be several words (-H and bytes)
    tmx_send $key
    tmx_send .
    line="codes:${want:+ $want} 2E"
    tmx_wait "$key to give ${want:-nothing}" tmx_has_line "$line"
done

# ESC alone is the ESC key, after its timeout; twice ends the probe.
tmx_send C-l Escape
tmx_wait "ESC" tmx_has_line "codes: 1B"
tmx_send Escape
tmx_expect_exit 0
tmx_pass
