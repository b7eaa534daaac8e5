#!/usr/bin/env bash
# wine in the build tree's own prefix (see wine-prefix.sh): ctest's emulator for the Windows
# build, and what the scripts and shell suites run Windows programs with.
# Usage: wine-run.sh PROGRAM.exe ARGS...
source "$(dirname "$0")/wine-prefix.sh"
exec wine "$@"
