#!/bin/sh
# Starts a persistent wineserver for the Windows suite and runs one program
# once, so the Wine prefix exists before the first timed test. Output goes to
# /dev/null: Wine's background processes must not hold the test's pipes.
# Usage: WINEPREFIX=DIR wine-start.sh WINESERVER WINE64 PROGRAM.exe
set -e
mkdir -p "$WINEPREFIX"
"$1" -p60 </dev/null >/dev/null 2>&1
"$2" "$3" </dev/null >/dev/null 2>&1
