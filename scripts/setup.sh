#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, only those missing.
# The mingw-w64 cross compiler (posix threads: std::thread needs them) and Wine build and run the Windows DLL.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev locales
          dpf-plugins-vst clang clang-format libclang-rt-14-dev ardour
          libx11-dev libxtst-dev libcairo2-dev libpng-dev libfontconfig-dev libfreetype-dev libtinyxml2-dev
          fonts-liberation2 xvfb x11-utils python3-numpy python3-mido sox
          timgm6mb-soundfont fluidsynth sndfile-programs
          dragonfly-reverb-vst zynaddsubfx-vst amsynth xdg-utils puredata-core
          g++-mingw-w64-x86-64-posix wine64 wine libz-mingw-w64-dev dpkg-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Windows build compiles TinyXML-2 from Debian's own source package
# (scripts/run_windows.sh runs apt-get source): a source entry for it.
if ! grep -rqs '^Types: deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$(. /etc/os-release && echo "$VERSION_CODENAME")" | $sudo_cmd tee /etc/apt/sources.list.d/qx-sources.sources >/dev/null
    $sudo_cmd apt-get update -qq
fi

# A decimal-comma locale lets the tests prove that number text ignores the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: could not generate de_DE.UTF-8"
fi
