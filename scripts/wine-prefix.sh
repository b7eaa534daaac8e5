# shellcheck shell=bash
# Source it. Every Windows program the build runs (tests, demo, benchmarks) runs in the build
# tree's own Wine prefix, build/wine-prefix, so the user's own prefix (~/.wine or their
# WINEPREFIX) and its wineserver are never touched. LRGB_WINEPREFIX names another (one inside a
# build folder of its own, for work beside other builds' tests).
WINEPREFIX=${LRGB_WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wine-prefix}
# No Mono or Gecko prompts, no debug chatter: these are console programs.
WINEDEBUG=${WINEDEBUG:--all}
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

wine_prefix_create() {  # makes the prefix when it is missing
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  echo "setup: creating the Wine prefix $WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
}

# One wineserver for a whole stage, not one per program: it stays up (-p) until the stage ends,
# and the stage's end stops it, even when a step fails or the run is interrupted. -k reaches only
# the server of the WINEPREFIX set here.
wine_stage_begin() {
  # The server and the prefix's own services (started by the first program, alive as long as
  # the server) get no descriptor of ours: inheriting a test's stdout, they would hold ctest's
  # pipe open until the stage ends. Wine's start-up lines ("err:winediag:...") go there too.
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot </dev/null >/dev/null 2>&1 || true
  trap wine_stage_end EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
wine_stage_end() {
  wineserver -k 2>/dev/null || true
  trap - EXIT INT TERM
}
