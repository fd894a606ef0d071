#!/usr/bin/env bash
# render_test.sh CHECKER PLUGIN [--seconds S] [--tail T] [PARAMETER_NAME...]
# Renders notes through PLUGIN in a headless Ardour 7 session and checks the
# export with CHECKER, and that Ardour shows exactly these parameter names.
# --seconds is the export's length (3), --tail how long a note may sound past
# its note-off (0.5): a synth with an echo rings on.
# Exits 77 (skip) when Ardour's Lua session tool is not installed.
set -euo pipefail
checker=$1
plugin=$2
shift 2
seconds=3
tail=0.5
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) seconds=$2; shift 2 ;;
        --tail) tail=$2; shift 2 ;;
        *) break ;;
    esac
done
scanner=/usr/lib/ardour7/ardour-vst-scanner

if ! command -v ardour7-lua >/dev/null || [ ! -x "$scanner" ]; then
    echo "SKIP: ardour7-lua is not installed"
    exit 77
fi
[ -f "$plugin" ] || { echo "FAIL: no plug-in at $plugin"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)

# One note, a gap longer than the release, another note; then silence.
notes=(0.25:0.75:60 1.5:2.0:64)

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-ardour.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Ardour reads and writes its config, cache and plug-in index under these.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
       XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$work/vst"
chmod 700 "$XDG_RUNTIME_DIR"
export LXVST_PATH=$work/vst
# Ardour 7.3's AVX-512 mixing overruns a buffer during export; these are the
# detected flags without it.
export ARDOUR_FPU_FLAGS=95

# The session lists a plug-in only when the scanner's cache is newer, in whole
# seconds, than the file: an old copy is never skipped.
copy=$work/vst/$(basename "$plugin")
cp "$plugin" "$copy"
touch -d '2020-01-01' "$copy"

fail() {
    echo "FAIL: $1"
    [ -f "$work/log" ] && sed 's/^/  | /' "$work/log"
    exit 1
}

LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -q "$copy" >"$work/log" 2>&1 ||
    fail "the scanner did not index $plugin"

note_args=()
for n in "${notes[@]}"; do note_args+=("${n%:*}"); done
timeout 120 ardour7-lua "$here/render.lua" "$copy" "$work" "$seconds" "${notes[@]}" \
    >"$work/log" 2>&1 </dev/null || fail "ardour7-lua exited with $?"
grep -qx 'render: ok' "$work/log" || fail "the render did not finish"

# The names must match the expected list exactly, in order.
shown=$(sed -n 's/^param: //p' "$work/log")
expected=$(printf '%s\n' "$@")
[ "$shown" = "$expected" ] ||
    fail "parameters are [$(echo $shown)], expected [$*]"

wavs=("$work"/export/*.wav)
[ ${#wavs[@]} -eq 1 ] && [ -f "${wavs[0]}" ] || fail "expected one exported WAV"
"$checker" "${wavs[0]}" "$seconds" "$tail" "${note_args[@]}" || fail "the render is wrong"
echo "$(grep -m1 '^listed: ' "$work/log"), parameters [$*]"
