#!/usr/bin/env bash
# Builds everything, then, on a virtual X display, opens a PDF as the command line
# does, waits until its first page is drawn, saves it through File > Save As… and
# File > Save, and has qpdf --check accept the written file.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh"
exec xvfb-run -a -s "-screen 0 1280x900x24" env QT_QPA_PLATFORM=xcb \
  "$root/build/bin/tavopdf_tests" --gtest_filter='Documents.OpensFromTheCommandLine*'
