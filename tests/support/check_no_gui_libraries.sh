#!/usr/bin/env bash
# Fails when a binary needs one of the GUI side's libraries (cairo,
# fontconfig, FreeType, X11, libpng). Its users link it with --no-as-needed,
# so every shared library on its link line is listed as needed.
#   check_no_gui_libraries.sh BINARY...
set -euo pipefail
if [ $# -eq 0 ]; then
    echo "usage: $0 BINARY..." >&2
    exit 2
fi
status=0
for binary in "$@"; do
    needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    if [ -z "$needed" ]; then
        echo "$binary: no needed libraries read" >&2
        status=1
        continue
    fi
    gui=$(grep -E '^lib(cairo|fontconfig|freetype|X11|xcb|png)' <<<"$needed" || true)
    if [ -n "$gui" ]; then
        echo "$binary needs GUI libraries:" $gui >&2
        status=1
    else
        echo "$binary needs:" $needed
    fi
done
exit $status
