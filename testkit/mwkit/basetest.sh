#!/bin/sh
# Stand-in for the base-test program the middleware runs over the bases
# folder: prints the file named by $LYR_BASETEST_OUTPUT (nothing without
# one), appends its arguments to $LYR_BASETEST_RECORD when set, and creates
# $LYR_BASETEST_DONE when set, just before it ends.
if [ -n "$LYR_BASETEST_OUTPUT" ]; then
    cat "$LYR_BASETEST_OUTPUT"
fi
if [ -n "$LYR_BASETEST_RECORD" ]; then
    printf '%s\n' "$*" >> "$LYR_BASETEST_RECORD"
fi
if [ -n "$LYR_BASETEST_DONE" ]; then
    : > "$LYR_BASETEST_DONE"
fi
exit 0
