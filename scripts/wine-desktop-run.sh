#!/usr/bin/env bash
# Runs a Windows program with windows of its own: on a virtual X display (Xvfb, started here and
# stopped at the end) inside Wine's virtual desktop, where hiding a top-level window is cheap and
# frames get a caption. Used as the test command of window tests.
#
#   wine-desktop-run.sh [--timeout SECONDS] [--size WxH] [--] PROGRAM [ARGS...]
#
# The program's exit status is this script's. It fails (status 125) when Xvfb or the desktop cannot
# start, never running the program without a display; status 124 when the time limit (default 300 s)
# ran out, after which the program and the desktop are killed. NAXO_XVFB_DISPLAY (":57") picks the
# display; otherwise the first free one from :150 on. The Wine prefix is scripts/wine-run.sh's.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
limit=300
size=1024x768
while [ $# -gt 0 ]; do
  case "$1" in
    --timeout) limit=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: $0 [--timeout S] [--size WxH] PROGRAM [ARGS...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "wine-desktop-run: Xvfb is not installed" >&2; exit 125; }
[ -f "$1" ] || { echo "wine-desktop-run: no program $1" >&2; exit 127; }

work=$(mktemp -d "${TMPDIR:-/tmp}/naxo-desktop.XXXXXX") || exit 125
xvfb_pid=""
group=""
cleanup() {
  [ -n "$group" ] && kill -KILL -- "-$group" 2>/dev/null
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb with -displayfd reports the display once it accepts connections.
start_xvfb() {  # display number
  local fifo=$work/displayfd.$1
  mkfifo "$fifo" || return 1
  Xvfb ":$1" -screen 0 "${size}x24" -nolisten tcp -noreset -displayfd 3 3>"$fifo" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local got=""
  read -r -t 10 got <"$fifo"
  rm -f "$fifo"
  if [ "$got" = "$1" ] && kill -0 "$xvfb_pid" 2>/dev/null; then return 0; fi
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
  return 1
}

display=""
if [ -n "${NAXO_XVFB_DISPLAY:-}" ]; then
  n=${NAXO_XVFB_DISPLAY#:}
  start_xvfb "$n" && display=$n
else
  for n in $(seq 150 250); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    start_xvfb "$n" && { display=$n; break; }
  done
fi
if [ -z "$display" ]; then
  echo "wine-desktop-run: Xvfb could not start${NAXO_XVFB_DISPLAY:+ on $NAXO_XVFB_DISPLAY}" >&2
  cat "$work/xvfb.log" >&2 2>/dev/null
  exit 125
fi
export DISPLAY=:$display

# The desktop does not hand the program's status back: a batch file inside it records it. Paths
# are the prefix's default Z: drive (the Unix root), without asking Wine.
winpath() { local a; a=$(realpath -m "$1"); printf 'Z:%s' "${a//\//\\}"; }
prog=$1; shift
winprog=$(winpath "$prog")
rcfile=$work/status
winrc=$(winpath "$rcfile")
{
  printf '@echo off\r\n'
  line="\"${winprog//%/%%}\""
  for a in "$@"; do line+=" \"${a//%/%%}\""; done
  printf '%s\r\n' "$line"
  printf '>"%s" echo %%ERRORLEVEL%%\r\n' "$winrc"
} >"$work/run.bat"
winbat=$(winpath "$work/run.bat")

# timeout signals its whole process group: the desktop, cmd and the program with it. The desktop
# may stay a moment after the program; it goes before its display does.
timeout -k 10 "$limit" "$here/wine-run.sh" explorer "/desktop=naxo$display,$size" cmd /c "$winbat" &
group=$!
wait $group
run=$?
kill -TERM -- "-$group" 2>/dev/null
sleep 0.2
if [ $run -eq 124 ] || [ $run -eq 137 ]; then
  echo "wine-desktop-run: time limit of $limit s reached" >&2
  exit 124
fi
if [ ! -s "$rcfile" ]; then
  echo "wine-desktop-run: the program did not run in the desktop (status $run)" >&2
  exit 125
fi
status=$(tr -dc '0-9-' <"$rcfile")
[ -n "$status" ] || exit 125
# Windows statuses are 32-bit; keep failures failures after the shell's 8-bit cut.
if [ "$status" != 0 ] && [ $((status & 255)) -eq 0 ]; then exit 1; fi
exit $((status & 255))
