#!/usr/bin/env bash
# The Windows stage: cross-builds the headless DLL, the host tool and the
# suites that build for Windows from scratch into build/win, runs the suites
# under Wine, and renders the packed demo with qx_host.exe under Wine and with
# the Linux build, comparing the two sample for sample (docs/windows.md).
# The Linux build in build/tests (or $QX_LINUX_BUILD) provides the packer,
# the demo project and the Linux render; it is built here when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
jobs=${QX_JOBS:-$(nproc)}
linux=${QX_LINUX_BUILD:-build/tests}
win=build/win
deps=build/win-deps
./scripts/setup.sh

# TinyXML-2 from Debian's own source package.
tinyxml=$(ls -d "$deps"/tinyxml2-*/ 2>/dev/null | head -1 || true)
if [ -z "$tinyxml" ] || [ ! -f "$tinyxml/tinyxml2.cpp" ]; then
    rm -rf "$deps" && mkdir -p "$deps"
    (cd "$deps" && apt-get source -qq tinyxml2 >/dev/null 2>&1)
    tinyxml=$(ls -d "$deps"/tinyxml2-*/ | head -1)
fi
tinyxml=$(cd "$tinyxml" && pwd)

# The Linux build's optimisation (-O2) without debug information, which
# would make each program some 100 MB.
rm -rf "$win"
cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DQX_BUILD_BENCH=OFF -DQX_WERROR=ON -DQX_TINYXML2_SOURCE="$tinyxml" \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} >/dev/null
suites=(engine_tests module_tests document_tests shell_thread_tests platform_gui_tests)
cmake --build "$win" -j "$jobs" --target qx_vst qx_host "${suites[@]}" editor_win_tests
built=$(date +%s)

# Only system DLLs imported; exactly the two entry names exported.
dll="$win/qx_vst/shell/qx_vst.dll"
imports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | sort -u | tr '\n' ' ')
echo "qx_vst.dll imports: $imports"
for name in $imports; do
    case "${name,,}" in
        kernel32.dll|user32.dll|gdi32.dll|gdiplus.dll|advapi32.dll|shell32.dll|ole32.dll|msvcrt.dll|api-ms-win-*) ;;
        *) echo "qx_vst.dll imports $name, not a system DLL"; exit 1 ;;
    esac
done
exports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
[ "$exports" = "VSTPluginMain main " ] || { echo "qx_vst.dll exports: $exports"; exit 1; }

# A UTF-8 locale, so that Wine reads the Unix side's names (and arguments) as UTF-8.
export LC_ALL=C.UTF-8 WINEPREFIX="$PWD/$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1 || true

# Cases Wine cannot stage: symbolic links (mingw's std::filesystem makes none
# there) and the analyser's check against numpy (no Linux python3 from Wine).
skip="-ProgramFiles.SavingWritesThroughNothingPlantedBesideTheFile:ProgramFiles.ASaveReplacesOnlyABankOrProgramFileAndMakesNoFolder"
skip+=":ProgramCommands.ASaveNamedThroughALinkInTheDataFolderWritesNothingOutsideAndSaysSo"
skip+=":EmbeddedFolder.AFileIsWrittenOnlyWhenMissingOrOlderThanTheLibrary:EmbeddedFolder.CodeItLoadsIsKeptOnlyWhileItsBytesAreTheEmbeddedOnes"
skip+=":FreqAnalyser.MagnitudesMatchNumpysRfftOfTheSameHannWindowedFrame"
failed=0
for suite in "${suites[@]}"; do
    exe=$(find "$win/tests" -name "$suite.exe" | head -1)
    echo "== $suite under Wine"
    if ! timeout 600 wine "$exe" --gtest_brief=1 --gtest_filter="$skip" > "$win/$suite.log" 2>&1; then
        failed=1
        grep -E '^\[  FAILED  \]' "$win/$suite.log" | head -40 || tail -20 "$win/$suite.log"
    fi
    grep -E '^\[==========\]|^\[  PASSED  \]|tests? failed|FAILED TESTS' "$win/$suite.log" | tail -3 || true
done
tested=$(date +%s)

# The packed demo: the Linux packer appends the demo project to the DLL.
if [ ! -x "$linux/tools/qx_pack" ] || [ ! -f "$linux/demo/demo.qx1" ]; then
    cmake -S . -B "$linux" -G Ninja -DQX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$linux" -j "$jobs" --target qx_pack qx_host qx_demo_plugin
fi
mkdir -p "$win/demo"
"$linux/tools/qx_pack" "$dll" "$linux/demo/demo.qx1" "$win/demo/qx_demo.dll" >/dev/null
render_args=(--notes tools/demo/demo_phrase.txt --automation tools/demo/demo_automation.txt
             --program 0 --program 5@3 --seconds 8)
for setting in "44100 512" "48000 128"; do
    set -- $setting
    "$linux/tools/qx_host" "$linux/demo/qx_demo.so" "$win/demo/linux_$1_$2.wav" "${render_args[@]}" \
        --rate "$1" --block "$2" >/dev/null
    timeout 300 wine "$win/tools/qx_host.exe" "$win/demo/qx_demo.dll" "$win/demo/windows_$1_$2.wav" "${render_args[@]}" \
        --rate "$1" --block "$2" > "$win/demo/windows_$1_$2.log" 2>&1 \
        || { cat "$win/demo/windows_$1_$2.log"; failed=1; continue; }
    # Identical, or apart only in the last bits: the math functions come
    # from the C runtime (Wine's msvcrt there, glibc here), so a filter whose
    # coefficients follow a sweep may round differently. Anything larger fails.
    if ! /usr/bin/python3 - "$win/demo/linux_$1_$2.wav" "$win/demo/windows_$1_$2.wav" "$1 Hz, blocks of $2" <<'PY'
import sys
import numpy as np
def samples(path):
    raw = open(path, "rb").read()
    at = raw.find(b"data")
    size = int.from_bytes(raw[at + 4:at + 8], "little")
    return np.frombuffer(raw[at + 8:at + 8 + size], dtype=np.float32)
linux, windows, what = samples(sys.argv[1]), samples(sys.argv[2]), sys.argv[3]
if len(linux) != len(windows):
    sys.exit(f"demo at {what}: {len(windows)} samples, the Linux render has {len(linux)}")
apart = np.nonzero(linux != windows)[0]
if len(apart) == 0:
    print(f"demo at {what}: identical to the Linux render ({len(linux)} samples)")
    sys.exit(0)
worst = float(np.max(np.abs(linux - windows)))
print(f"demo at {what}: {len(apart)} of {len(linux)} samples differ, from {apart[0] / 2 / int(what.split()[0]):.3f} s, "
      f"by at most {worst:.3g} (peak {float(np.max(np.abs(linux))):.3g})")
sys.exit(0 if worst <= 1e-6 else 1)
PY
    then
        failed=1
    fi
done
# The packed demo's editor in a Win32 window: Wine's windows on an X server
# of the stage's own, on the first free display.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$win/xvfb.display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$win/xvfb.display" ] && break; sleep 0.1; done
# Wine's desktop belongs to the server of the earlier runs, which had no
# display: a new server with this one.
wineserver -w
echo "== editor_win_tests under Wine"
# The Linux build's capture of the same panel, to compare with.
DISPLAY=":$(cat "$win/xvfb.display")" "$linux/tools/qx_host" "$linux/demo/qx_demo.so" "$win/demo/linux_panel.wav" \
    --seconds 0.1 --editor "$win/demo/linux_panel.png" >/dev/null
if ! DISPLAY=":$(cat "$win/xvfb.display")" QX_EDITOR_PLUGIN="$win/demo/qx_demo.dll" \
        QX_EDITOR_REFERENCE="$win/demo/linux_panel.png" \
        timeout 300 wine "$win/tests/editor_win_tests.exe" --gtest_brief=1 > "$win/editor_win_tests.log" 2>&1; then
    failed=1
    grep -aE '^\[  FAILED  \]|Failure' "$win/editor_win_tests.log" | head -40 || tail -20 "$win/editor_win_tests.log"
fi
grep -aE '^\[==========\]|^\[  PASSED  \]|^\[  SKIPPED \]|tests? failed' "$win/editor_win_tests.log" | tail -4 || true
kill "$xvfb" 2>/dev/null || true
# The same plug-in in a folder with a non-ASCII name finds and plays its project.
folder="$win/demo/Plug-ins é中"
mkdir -p "$folder" && cp "$win/demo/qx_demo.dll" "$folder/Démo.dll"
if timeout 300 wine "$win/tools/qx_host.exe" "$folder/Démo.dll" "$win/demo/windows_folder.wav" "${render_args[@]}" \
        --rate 44100 --block 512 > "$win/demo/windows_folder.log" 2>&1 &&
   cmp -s "$win/demo/windows_folder.wav" "$win/demo/windows_44100_512.wav"; then
    echo "demo from a folder with a non-ASCII name: the same render"
else
    cat "$win/demo/windows_folder.log"
    echo "demo from a folder with a non-ASCII name: not the same render"
    failed=1
fi
end=$(date +%s)
echo "windows stage: build $((built - start)) s, suites $((tested - built)) s, renders $((end - tested)) s, total $((end - start)) s"
[ "$failed" -eq 0 ] && echo "windows stage passed" || { echo "windows stage FAILED"; exit 1; }
