#!/usr/bin/env bash
# Installs every Debian package Lumeno needs to build, test and look at it (through sudo when
# not run as root). Nothing is done when all of them are installed already.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config  # compiler and build
  qt6-base-dev libicu-dev                       # windows; text comparison
  qt6-translations-l10n                         # Qt's own dialogs in Czech and German
  libcsv-dev                                    # CSV import
  libgtest-dev googletest libgmock-dev          # tests
  libbenchmark-dev libpugixml-dev               # benchmarks and their peer; an XML parser for tests
  libxml2-utils                                 # xmllint: Unicode packets are well-formed XML
  clang libclang-rt-14-dev                      # fuzzing
  xvfb xauth x11-utils xdotool xclip imagemagick fonts-dejavu-core  # running without a display; the clipboard
  librsvg2-bin desktop-file-utils appstream     # icons from the SVG; checking the desktop files
  openbox                                       # a window manager for screenshots with title bars
  fonts-droid-fallback                          # Chinese, Japanese and Korean letters in the screenshots
  locales                                       # the Czech locale of the end-to-end tests (below)
)

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
else
  SUDO=(sudo)
fi

# A Czech user's settings (decimal comma, code page 1250) for the end-to-end tests of the import
# and export; made once, beside the system's other locales.
czech_locale() {
  if ! locale -a 2>/dev/null | grep -qix 'cs_CZ.utf8'; then
    echo "install-deps: making the locale cs_CZ.UTF-8"
    "${SUDO[@]}" localedef -i cs_CZ -c -f UTF-8 -A /usr/share/locale/locale.alias cs_CZ.UTF-8
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages are installed"
  czech_locale
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
"${SUDO[@]}" apt-get update
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${PACKAGES[@]}"
czech_locale
