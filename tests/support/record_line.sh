#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A loopback line of a 1.3.0 record, as the writer orders its fields, for the report's and the
# shipper's tests; sourced.
loopback_line() { # STATION STARTED SERIAL VERDICT (pass or fail: stuck_low on pin 12)
    local failing='"failing_steps":[],"failing_steps_total":0,"failing_pins":[],"faults":[]'
    [ "$4" = fail ] && failing='"failing_steps":[],"failing_steps_total":100,"failing_pins":[{"pin":12,"output_line":"PB1.4","input_line":"PB2.3","fails":100,"one_missing":true,"extra_ones":[]}],"faults":[{"kind":"stuck_low","lines":["PB1.4","PB2.3"]}]'
    printf '{"event":"test","started":"%s","ended":"%s","host":"%s","program":"vantrok","version":"1.3.0","edition":"full","simulated":false,"serial":"%s","operator":null,"fixture":null,"location":"0000:03:00.0","base":"E000","switch":"00FF","test":"loopback","key":"1","steps":2400,"duration":1,"ended_by":"complete","verdict":"%s",%s,"diagnostic_steps":0}\n' \
        "$2" "$2" "$1" "$3" "$4" "$failing"
}
