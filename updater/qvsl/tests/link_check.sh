#!/usr/bin/env bash
# The update side links the engine's signature, tree and stream code and the
# common MD5 code instead of holding copies, and links no crypto library.
set -euo pipefail
build="$1"
status=0
for lib in "$build/updater/qvsl/liblyrupd_qvsl.a" "$build/updater/qvsl/kit/liblyrupd_gostkit.a"; do
    [ -f "$lib" ] || { echo "missing $lib"; exit 1; }
    if nm --defined-only "$lib" 2>/dev/null | grep -E ' [TtDdBbRr] (Sign_|DT_|SW_|MD5)'; then
        echo "$lib defines engine or common routines"
        status=1
    fi
done
tool="$build/testkit/updater/lyrupd_tool"
if [ -f "$tool" ]; then
    # Every such routine in the tool comes from the engine's or the common
    # libraries' archives.
    known="$(find "$build/engine" "$build/libs" -name '*.a' -print0 2>/dev/null |
             xargs -0 -r nm --defined-only 2>/dev/null | awk 'NF == 3 {print $3}' | sort -u)"
    for sym in $(nm --defined-only "$tool" | awk '$3 ~ /^(Sign_|DT_|SW_|MD5)/ {print $3}' | sort -u); do
        if ! grep -qxF "$sym" <<<"$known"; then
            echo "lyrupd_tool defines $sym outside the engine and common libraries"
            status=1
        fi
    done
    if readelf -d "$tool" | grep -iE 'NEEDED.*(crypto|ssl|gcrypt|nettle|sodium|mbedtls|gnutls)'; then
        echo "lyrupd_tool links a crypto library"
        status=1
    fi
fi
for t in "$build/updater/qvsl/lyrupd_qvsl_tests" "$build/updater/qvsl/kit/lyrupd_gostkit_tests"; do
    if [ -f "$t" ] && readelf -d "$t" | grep -iE 'NEEDED.*(crypto|ssl|gcrypt|nettle|sodium|mbedtls|gnutls)'; then
        echo "$t links a crypto library"
        status=1
    fi
done
[ "$status" = 0 ] && echo "link check passed"
exit $status
