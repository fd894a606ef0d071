#!/usr/bin/env bash
# The Windows stage: cross-builds the headless DLL, the host tool, the module
# libraries and the suites that build for Windows from scratch into build/win,
# runs the suites under Wine, and renders the packed demo and four packed test
# projects with qx_host.exe under Wine and with the Linux build, comparing the
# two sample for sample (docs/windows.md); then bad plug-in files and a
# folder past 260 characters. The Linux build in build/tests (or
# $QX_LINUX_BUILD) provides the packer, the projects and the Linux renders;
# what it lacks is built here.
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
suites=(engine_tests module_tests document_tests shell_thread_tests registry_tests platform_tests shell_tests
        platform_gui_tests sdk2_tests sdk2_2190_tests vst_hosting_tests)
cmake --build "$win" -j "$jobs" --target qx_vst qx_host qx_hosted_fixture "${suites[@]}" eq_display_tests \
    editor_win_tests panel_tests controls_tests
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
# Every module library and the hosted fixture export their entry names and
# nothing else (a .def file with no names would export every symbol).
for lib in "$win"/qxm/*.qxm "$win"/qxm2/*.qxm "$win"/qxm3/*.qxm "$win"/tests/vst_hosted_fixture/*.dll; do
    for name in $(x86_64-w64-mingw32-objdump -p "$lib" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
                  sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p'); do
        case "$name" in
            getModuleProperties|makeModule|main|MP_GetFactory|MP_GetFactoryNot|VSTPluginMain) ;;
            *) echo "$lib exports $name, not one of its entries"; exit 1 ;;
        esac
    done
done

# A UTF-8 locale, so that Wine reads the Unix side's names (and arguments) as UTF-8.
# No debugger for a death test's crash (it would wait for its window).
export LC_ALL=C.UTF-8 WINEPREFIX="$PWD/$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wineboot -i >/dev/null 2>&1 || true

# Cases Wine cannot stage: symbolic links (mingw's std::filesystem makes none
# there), the checks against numpy, mido and sox (no Linux python3 or sox
# from Wine); and those whose cases are Linux paths (a drive "means nothing
# here", so a user's file outside the data folder is a '/' path).
skip="-ProgramFiles.SavingWritesThroughNothingPlantedBesideTheFile:ProgramFiles.ASaveReplacesOnlyABankOrProgramFileAndMakesNoFolder"
skip+=":ProgramCommands.ASaveNamedThroughALinkInTheDataFolderWritesNothingOutsideAndSaysSo"
skip+=":EmbeddedFolder.AFileIsWrittenOnlyWhenMissingOrOlderThanTheLibrary:EmbeddedFolder.CodeItLoadsIsKeptOnlyWhileItsBytesAreTheEmbeddedOnes"
skip+=":FileWorker.ALinkAtTheNameIsNotWrittenThrough"
skip+=":FreqAnalyser.MagnitudesMatchNumpysRfftOfTheSameHannWindowedFrame"
skip+=":ShellApp.FileNamesResolveInsideTheDataFolderOrAsTheFullPathGiven"
skip+=":ShellFiles.FileTypesDefaultToTheDataFolderAndUnknownExtensionsGetARow"
skip+=":ShellUserFiles.ALoopAndTakesOutsideTheDataFolderPlayAndAreWrittenAgainAfterAReopen"
skip+=":ShellUserFiles.ARecorderNeverReplacesAnotherKindOfFileNorWritesThroughALinkAndSaysSoOnce"
skip+=":ShellUserFiles.TakesNamedThroughALinkInTheDataFolderWriteNothingOutsideAndSaySo"
skip+=":ShellMidiRecorderSequencer.HostMidiIsRecordedControlsAVcaAndTheSequencerClocks"
skip+=":ShellWaveFiles.SoxFilesComeBackSampleForSampleThroughPlayerLevelAdjAndRecorder"
skip+=":ShellParametricEq.SoxTonesThroughThePackedEqMatchTheAnalyticResponse"
skip+=":ShellParametricEq.EverySampleFormatReadsBackAsTheSameTone:ShellParametricEq.BadInputFilesAreClearErrorsAndWriteNoWav"
# Sixteen children appending to one file at once: the command interpreter's
# ">>" is no atomic append there, so lines are lost.
skip+=":ShellOsCommand.ProcessesStartOnlyFromTheIdleTick"
# The packed demo (the shell suite plays it too): the Linux packer appends
# the demo project to the DLL.
if [ ! -x "$linux/tools/qx_pack" ] || [ ! -f "$linux/demo/demo.qx1" ] || [ ! -x "$linux/tests/qx_stage_projects" ] ||
   [ ! -f "$linux/tests/vst_hosted_fixture/qx_hosted_fixture.so" ]; then
    cmake -S . -B "$linux" -G Ninja -DQX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$linux" -j "$jobs" --target qx_pack qx_host qx_patch qx_demo_plugin qx_stage_projects qx_hosted_fixture
fi
mkdir -p "$win/demo"
"$linux/tools/qx_pack" "$dll" "$linux/demo/demo.qx1" "$win/demo/qx_demo.dll" >/dev/null
failed=0
# Runs a suite under Wine with a filter and a limit in seconds, printing its
# failures and its summary. From the build folder: what a case writes beside
# itself stays out of the checkout, and the reference pictures' paths are
# relative to it in a cached build. A suite that runs out of time names the
# case it was in and what it printed last (the log keeps each case's start).
wine_suite() { # name exe filter seconds
    echo "== $1 under Wine"
    local rc=0
    (cd "$win" && timeout -k 10 "$4" wine "$2" --gtest_filter="$3") > "$win/$1.log" 2>&1 || rc=$?
    if [ "$rc" -ne 0 ]; then
        failed=1
        if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
            echo "$1 ran out of its $4 s in: $(grep -a '^\[ RUN      \]' "$win/$1.log" | tail -1)"
            grep -avE '^\[ +(RUN|OK) +\]|^\[----------\]|^\s*$' "$win/$1.log" | tail -15
        else
            grep -aE '^\[  FAILED  \]' "$win/$1.log" | head -40
            grep -aqE '^\[  FAILED  \]' "$win/$1.log" || tail -20 "$win/$1.log"
        fi
    fi
    grep -aE '^\[==========\]|^\[  PASSED  \]|tests? failed|FAILED TESTS' "$win/$1.log" | tail -3 || true
}
for suite in "${suites[@]}"; do
    wine_suite "$suite" "$(realpath "$(find "$win/tests" -name "$suite.exe" | head -1)")" "$skip" 600
done
# The equaliser display: Wine's GDI+ draws paths without anti-aliasing, so
# only its cases that need no sub-pixel ink (docs/windows.md).
wine_suite eq_display_tests "$(realpath "$win/tests/eq_display_tests.exe")" \
    'EqDisplay.Describes*:EqDisplay.PinsAre*:EqDisplay.AsksFor*:EqDisplay.Layers*:EqDisplay.PaintsOnly*' 300
# The panel and the controls (cairo's reference pictures within a stated
# tolerance there). Left out: font families and metrics, which the system's
# font mapper decides (Wine maps "Times New Roman" and "Courier New" to faces
# of its own); a folder reached through a symbolic link; and the newer
# interface's windowed test face, an X11 window (docs/windows.md).
gui_skip="-FontFaces.MetricCompatibleFamiliesAndGenericNames:FontFaces.ArialMeasuresAsLiberationSansAndTheSizeIsTheCharacterHeight"
gui_skip+=":FileChooser.AFileChosenThroughALinkedFolderComesBackWhereItReallyLies"
gui_skip+=":Sdk3GuiHost.EachGraphicsInterface*:Sdk3GuiHost.EveryGraphicsCode*:Sdk3GuiHost.ModuleMenuEntries*"
for suite in panel_tests controls_tests; do
    wine_suite "$suite" "tests/$suite.exe" "$gui_skip" 300
done
tested=$(date +%s)

render_args=(--notes tools/demo/demo_phrase.txt --automation tools/demo/demo_automation.txt
             --program 0 --program 5@3 --seconds 8)
for setting in "44100 512" "48000 128"; do
    set -- $setting
    "$linux/tools/qx_host" "$linux/demo/qx_demo.so" "$win/demo/linux_$1_$2.wav" "${render_args[@]}" \
        --rate "$1" --block "$2" >/dev/null
    timeout -k 10 300 wine "$win/tools/qx_host.exe" "$win/demo/qx_demo.dll" "$win/demo/windows_$1_$2.wav" "${render_args[@]}" \
        --rate "$1" --block "$2" > "$win/demo/windows_$1_$2.log" 2>&1 \
        || { cat "$win/demo/windows_$1_$2.log"; failed=1; continue; }
    # Identical, or apart only in the last bits of the C runtime's math functions.
    /usr/bin/python3 scripts/compare_renders.py "$win/demo/linux_$1_$2.wav" "$win/demo/windows_$1_$2.wav" \
        "demo at $1 Hz, blocks of $2" "$1" || failed=1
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
        timeout -k 10 300 wine "$win/tests/editor_win_tests.exe" --gtest_brief=1 > "$win/editor_win_tests.log" 2>&1; then
    failed=1
    grep -aE '^\[  FAILED  \]|Failure' "$win/editor_win_tests.log" | head -40 || tail -20 "$win/editor_win_tests.log"
fi
grep -aE '^\[==========\]|^\[  PASSED  \]|^\[  SKIPPED \]|tests? failed' "$win/editor_win_tests.log" | tail -4 || true
kill "$xvfb" 2>/dev/null || true
# The packed demo copied into a folder as a file of another name plays the
# same as from its own folder.
same_render_from() { # folder file what tag
    mkdir -p "$1" && cp "$win/demo/qx_demo.dll" "$1/$2"
    if timeout -k 10 300 wine "$win/tools/qx_host.exe" "$1/$2" "$win/demo/windows_$4.wav" "${render_args[@]}" \
            --rate 44100 --block 512 > "$win/demo/windows_$4.log" 2>&1 &&
       cmp -s "$win/demo/windows_$4.wav" "$win/demo/windows_44100_512.wav"; then
        echo "demo from $3: the same render"
    else
        cat "$win/demo/windows_$4.log"
        echo "demo from $3: not the same render"
        failed=1
    fi
}
# The same plug-in in a folder with a non-ASCII name finds and plays its project.
same_render_from "$win/demo/Plug-ins é中" "Démo.dll" "a folder with a non-ASCII name" folder

# Four test projects, each packed into both systems' runtime and rendered on
# both: filters and echo (a patch file), the drum kit, an embedded SoundFont
# bank, and a synth whose level comes from the hosted plug-in fixture (each
# system's build of it embedded in the project).
projects="$win/projects"
rm -rf "$projects" && mkdir -p "$projects"
"$linux/tools/qx_patch" tests/patches/filter_delay.qxpatch "$projects/filters_echo.qx1" >/dev/null
"$linux/tests/qx_stage_projects" "$projects" "$linux/tests/vst_hosted_fixture/qx_hosted_fixture.so" \
    "$win/tests/vst_hosted_fixture/qx_hosted_fixture.dll"
for setting in "filters_echo 44100 512" "drums 48000 128" "soundfont 44100 512" "hosted 48000 128"; do
    set -- $setting
    linux_project="$projects/$1.qx1" windows_project="$projects/$1.qx1"
    if [ "$1" = hosted ]; then
        linux_project="$projects/hosted_linux.qx1" windows_project="$projects/hosted_windows.qx1"
    fi
    mkdir -p "$projects/$1"
    "$linux/tools/qx_pack" "$linux/qx_vst/shell/qx_vst.so" "$linux_project" "$projects/$1/$1.so" >/dev/null
    "$linux/tools/qx_pack" "$dll" "$windows_project" "$projects/$1/$1.dll" >/dev/null
    notes=(--notes tools/demo/demo_phrase.txt --seconds 4 --rate "$2" --block "$3")
    "$linux/tools/qx_host" "$projects/$1/$1.so" "$projects/linux_$1.wav" "${notes[@]}" >/dev/null
    timeout -k 10 300 wine "$win/tools/qx_host.exe" "$projects/$1/$1.dll" "$projects/windows_$1.wav" "${notes[@]}" \
        > "$projects/windows_$1.log" 2>&1 || { cat "$projects/windows_$1.log"; failed=1; continue; }
    /usr/bin/python3 scripts/compare_renders.py "$projects/linux_$1.wav" "$projects/windows_$1.wav" \
        "$1 at $2 Hz, blocks of $3" "$2" || failed=1
done
rendered=$(date +%s)

# Bad plug-in files: the same clear message as on Linux (the paths aside), a
# failure reported as one, never a crash.
bad="$win/bad"
rm -rf "$bad" && mkdir -p "$bad"
cp "$dll" "$bad/bare.dll" && cp "$linux/qx_vst/shell/qx_vst.so" "$bad/bare.so"
for ext in dll so; do
    packed="$win/demo/qx_demo.dll" runtime="$dll"
    [ "$ext" = so ] && packed="$linux/demo/qx_demo.so" runtime="$linux/qx_vst/shell/qx_vst.so"
    cp "$packed" "$bad/cut_end.$ext" && truncate -s -100 "$bad/cut_end.$ext"
    cp "$packed" "$bad/cut_directory.$ext" && truncate -s $(($(stat -c %s "$runtime") + 3000)) "$bad/cut_directory.$ext"
    printf 'this is text, not a library\n' > "$bad/text.$ext"
done
for case in bare cut_end cut_directory text; do
    "$linux/tools/qx_host" "$bad/$case.so" "$bad/linux_$case.wav" --seconds 1 > "$bad/linux_$case.log" 2>&1 && linux_rc=0 || linux_rc=$?
    timeout -k 10 120 wine "$win/tools/qx_host.exe" "$bad/$case.dll" "$bad/windows_$case.wav" --seconds 1 \
        > "$bad/windows_$case.log" 2>&1 && windows_rc=0 || windows_rc=$?
    # The messages without folders and the library's extension.
    said_linux=$(sed -e 's|[^ (]*/||g; s/\.so\b//g' "$bad/linux_$case.log")
    said_windows=$(sed -e 's|[^ (]*[/\\]||g; s/\.dll\b//g; s/\r$//' "$bad/windows_$case.log")
    if [ "$windows_rc" -ne 1 ] || [ "$linux_rc" -ne 1 ]; then
        echo "bad plug-in $case: exit status $windows_rc under Wine, $linux_rc on Linux (1 expected)"
        cat "$bad/windows_$case.log"
        failed=1
    elif [ "$case" != text ] && [ "$said_windows" != "$said_linux" ]; then
        printf 'bad plug-in %s: under Wine\n%s\non Linux\n%s\n' "$case" "$said_windows" "$said_linux"
        failed=1
    else
        echo "bad plug-in $case: refused, $(tail -1 "$bad/windows_$case.log" | tr -d '\r')"
    fi
done
# The packed demo in a folder whose path passes 260 characters plays the same.
deep="$PWD/$win/demo"
while [ ${#deep} -lt 300 ]; do deep+="/$(printf 'd%.0s' $(seq 40))"; done
same_render_from "$deep" qx_demo.dll "a folder of ${#deep} characters" deep
end=$(date +%s)
echo "windows stage: build $((built - start)) s, suites $((tested - built)) s, renders $((rendered - tested)) s," \
     "bad input $((end - rendered)) s, total $((end - start)) s"
[ "$failed" -eq 0 ] && echo "windows stage passed" || { echo "windows stage FAILED"; exit 1; }
