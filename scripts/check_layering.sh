#!/usr/bin/env bash
# Programs use libraries, never the reverse: fails when a file of a library
# folder (libs/, engine/, enginehost/, updater/) includes a header of a program
# folder (lyrscanner/, lyrmonitor/, middleware/, basefresh/). It reads the
# include lines of the sources and, given a build folder, the headers the
# libraries' objects were really compiled with (which also catches a header
# found through an include directory under its bare name).
#
# usage: check_layering.sh SOURCE_DIR [BUILD_DIR]
set -uo pipefail

src="$(realpath "${1:?usage: check_layering.sh SOURCE_DIR [BUILD_DIR]}")"
build="${2:-}"
libraries=(libs engine enginehost updater)
programs='lyrscanner|lyrmonitor|middleware|basefresh'
found=0

report() {
    printf 'layering: %s\n' "$1"
    found=1
}

# Include lines that name a program folder, also through "../".
while IFS= read -r hit; do
    report "$hit"
done < <(cd "$src" && for lib in "${libraries[@]}"; do
    [ -d "$lib" ] || continue
    grep -rnE --include='*.h' --include='*.hpp' --include='*.c' --include='*.cc' --include='*.cpp' \
        --include='*.inc' "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"](\.\./)*($programs)/" "$lib"
done)

# The compiler's dependency files of every object built in a library folder.
# Their paths are relative to the folder the compiler ran in (the one above
# CMakeFiles/) unless absolute.
if [ -n "$build" ]; then
    build="$(realpath "$build")"
    for lib in "${libraries[@]}"; do
        [ -d "$build/$lib" ] || continue
        while IFS= read -r hit; do
            depfile="${hit%%:*}"
            header="${hit#*:}"
            cwd="${depfile%%/CMakeFiles/*}"
            case "$header" in
                /*) path="$(realpath -m "$header")" ;;
                *) path="$(realpath -m "$cwd/$header")" ;;
            esac
            if [[ "$path" =~ ^"$src"/($programs)/ ]]; then
                report "${depfile#"$build"/} uses ${path#"$src"/}"
            fi
        done < <(grep -roE --include='*.d' "([^[:space:]\\]*/)?($programs)/[^[:space:]\\]*" "$build/$lib" | sort -u)
    done
fi

if [ "$found" != 0 ]; then
    echo "layering: a library must not include a program's header; move the piece down into a library"
    exit 1
fi
echo "layering: no library includes a program's header"
