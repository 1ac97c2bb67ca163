#!/bin/sh
# Stand-in for a program the middleware starts (the monitor's init script):
# appends one line per run to $LYR_RECORD_FILE with the arguments after the
# program name and, when $LYR_RECORD_SHOW names a file, that file's first
# line as it was when the program ran.
line="$*"
if [ -n "$LYR_RECORD_SHOW" ]; then
    line="$line | $(head -n 1 "$LYR_RECORD_SHOW" 2>/dev/null)"
fi
printf '%s\n' "$line" >> "${LYR_RECORD_FILE:?}"
