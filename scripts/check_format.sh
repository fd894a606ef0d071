#!/usr/bin/env bash
# Checks that the project's own C++ sources read as .clang-format writes
# them: lists every file clang-format would change and fails if there is
# one. Formatting depends on clang-format's version: the check is made with
# the one scripts/setup.sh installs (Debian's clang-format package).
#
# Arguments, when given, name the files to check (all tracked sources by
# default). Fix a file with: clang-format -i <file>
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
    ./scripts/setup.sh
fi
if ! command -v clang-format >/dev/null; then
    echo "format check failed: no clang-format (scripts/setup.sh installs it)" >&2
    exit 1
fi
if [ $# -gt 0 ]; then
    files=("$@")
else
    # Ours: the runtime, its tests, tools, benchmarks, fuzz targets, the
    # module libraries and the module SDKs.
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h' | grep -E '^(qx_vst|tests|tools|bench|fuzz|qxm|sdk)/')
fi
# Side by side; each file that would change is named in one short write.
mapfile -t changed < <(printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P "$(nproc)" sh -c \
    'for f; do clang-format --style=file "$f" | cmp -s - "$f" || echo "$f"; done' check_format | sort)
if [ ${#changed[@]} -ne 0 ]; then
    printf '%s\n' "${changed[@]}"
    echo "format check failed: ${#changed[@]} of ${#files[@]} files would change ($(clang-format --version))" >&2
    exit 1
fi
echo "format check: ${#files[@]} files as .clang-format writes them"
