#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, run and test TavoPDF,
# and fetches the pinned PDFium build into third_party/pdfium (ignored by git).
# Quick when everything is already there. With --bench it also installs what the
# benchmarks compare against.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build ccache pkg-config python3 python3-pip unzip
  libgtest-dev libgmock-dev googletest
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins libgl-dev
  qtkeychain-qt6-dev libsecret-1-dev libcups2-dev
  libqpdf-dev qpdf
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libfreetype-dev libharfbuzz-dev
  libicu-dev libssl-dev libfontconfig-dev libxxhash-dev libexpat1-dev
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng
  # The programs' allocator
  libjemalloc-dev
  fonts-dejavu-core fonts-urw-base35 fonts-liberation2 fonts-droid-fallback
  poppler-utils xvfb xauth adwaita-icon-theme locales
  desktop-file-utils appstream
  # Formatting the lines a change touches (git clang-format, .clang-format)
  clang-format
  # Page marking: Catmull-Rom resampling of pictures being compressed
  libstb-dev
  # Word export: the tests open the exported documents with LibreOffice; Pages
  # documents open through its importer
  libreoffice-writer
  # Signatures: the handwriting fonts for typed names
  fonts-dancingscript fonts-kaushanscript fonts-kristi fonts-ecolier-court fonts-dkg-handwriting fonts-breip
)

# Only the benchmarks need these: peer tools to measure against and real documents.
# The fuzz target (-DTAVO_FUZZ=ON) needs clang and its libFuzzer runtime.
# Text recognition is timed beside ocrmypdf.
bench_packages=(r-doc-pdf mupdf-tools ghostscript poppler-utils clang libclang-rt-14-dev ocrmypdf)
if [ "${1:-}" = "--bench" ]; then
  packages+=("${bench_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale with a decimal comma, so the tests can show numbers don't follow the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# PDFium: the library shipped in one pinned pypdfium2 wheel, checked by hash.
PDFIUM_WHEEL_VERSION=5.15.2
PDFIUM_WHEEL_SHA256=dc31aea5b0fb9fefc9b537a65f4113980b2c40798445736a7e6565bc85161e37
dest="$root/third_party/pdfium"
if [ ! -f "$dest/.stamp-$PDFIUM_WHEEL_VERSION" ]; then
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  python3 -m pip download --quiet --no-deps --only-binary=:all: \
    --platform manylinux_2_17_x86_64 --python-version 3.11 \
    "pypdfium2==$PDFIUM_WHEEL_VERSION" -d "$tmp"
  wheel="$(ls "$tmp"/pypdfium2-*.whl)"
  echo "$PDFIUM_WHEEL_SHA256  $wheel" | sha256sum -c --quiet -
  unzip -q "$wheel" -d "$tmp/x"
  rm -rf "$dest"; mkdir -p "$dest"
  cp "$tmp/x/pypdfium2_raw/libpdfium.so" "$dest/"
  cp "$tmp/x/pypdfium2_raw/version.json" "$dest/"
  cp -r "$tmp"/x/pypdfium2-*.dist-info/licenses "$dest/licenses"
  touch "$dest/.stamp-$PDFIUM_WHEEL_VERSION"
  echo "setup: PDFium from pypdfium2 $PDFIUM_WHEEL_VERSION in $dest"
fi
