# The one Wine set-up of the scripts that run the Windows build (scripts/test-windows,
# scripts/demo-windows, bench/windows/run.sh, the wine-run emulator of scripts/build-windows,
# scripts/deps/build-deps): sourced, never run.
#   wine_env PREFIX           exports the environment: that prefix, headless (no display), no Wine
#                             diagnostics unless WINEDEBUG asks for some, no offer to install
#                             Mono or Gecko
#   wine_start PREFIX [fresh] wine_env, then one server for the whole run and the prefix booted
#                             (made anew with fresh)
#   wine_stop                 ends the prefix's server and every program in it
#   "$wine" PROGRAM ARGS...   runs a Windows program
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

wine_env() {
  export WINEPREFIX=$1 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
}

wine_stop() { "$wineserver" -k 2>/dev/null || true; }

wine_start() {
  wine_env "$1"
  # A server left behind on this prefix (an interrupted run) would refuse to start a second.
  wine_stop
  if [ "${2:-}" = fresh ]; then rm -rf "$WINEPREFIX"; fi
  mkdir -p "$WINEPREFIX"
  # One persistent server, and the prefix booted once with no pipes attached: Wine's background
  # services would otherwise inherit the first program's output pipes and hold them open.
  "$wineserver" -p
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
}
