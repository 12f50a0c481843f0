#!/usr/bin/env bash
# Sets up, builds and runs every test: a virtual X display (Xvfb), a second
# one where a window manager (Openbox) runs for the window-frame tests, the
# demo content server on loopback, audio to ALSA's null device.
# "scripts/test.sh --run COMMAND..." runs that command there instead of the tests.
# KELVORA_BUILD_DIR names another build folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${KELVORA_BUILD_DIR:-build}
scripts/install-deps.sh --tests
# The code keeps the project's style (.clang-format); checked before the
# build, as it takes a moment where the build takes minutes.
sources=$(git ls-files -- '*.cpp' '*.h' 2>/dev/null || find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
# KELVORA_SKIP_FORMAT_CHECK=1 leaves it out while a change is under way.
if [[ "${KELVORA_SKIP_FORMAT_CHECK:-}" != 1 ]] && ! clang-format --dry-run -Werror $sources; then
  echo "Not in the project's style (.clang-format): clang-format -i the files above" >&2
  exit 1
fi
scripts/build.sh

work=$(mktemp -d)
cleanup() {
  [[ -n "${server:-}" ]] && kill "$server" 2>/dev/null || true
  [[ -n "${xvfb:-}" ]] && kill "$xvfb" 2>/dev/null || true
  [[ -n "${openbox:-}" ]] && kill "$openbox" 2>/dev/null || true
  [[ -n "${xvfb_wm:-}" ]] && kill "$xvfb_wm" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# -noreset: by default Xvfb starts afresh when its last client leaves, and a
# test that connects just then (a program started right after another ended)
# finds its connection broken.
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb=$!
# The window manager's display: Xvfb picks a free number and tells it.
exec 3>"$work/wm-display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb-wm.log" 2>&1 &
xvfb_wm=$!
exec 3>&-
server_address=$(sed -n 's/^KELVORA_CONTENT_SERVER:STRING=//p' "$build/CMakeCache.txt")
scripts/demo-server.sh --faults >"$work/server.log" 2>&1 &
server=$!
# Wait for the display and the server to answer.
for _ in $(seq 100); do
  if [[ -e "/tmp/.X11-unix/X${display#:}" ]] &&
     python3 -c "import urllib.request; urllib.request.urlopen('http://$server_address/TVAPIS.htm', timeout=1)" 2>/dev/null; then
    break
  fi
  sleep 0.2
done

mkdir -p "$work/home"
for _ in $(seq 100); do [[ -s "$work/wm-display" ]] && break; sleep 0.1; done
wm_display=":$(head -n1 "$work/wm-display")"
HOME="$work/home" DISPLAY="$wm_display" openbox --config-file "$root/tests/openbox-rc.xml" --sm-disable \
  >"$work/openbox.log" 2>&1 &
openbox=$!
for _ in $(seq 100); do
  DISPLAY="$wm_display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

# Audio to ALSA's null device, so mute is real without a sound card.
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$work/home/.asoundrc"

export DISPLAY="$display" KELVORA_WM_DISPLAY="$wm_display" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
# An X11 session whatever desktop the script runs from; the portal test
# makes its own Wayland-like session.
unset WAYLAND_DISPLAY
export XDG_SESSION_TYPE=x11 QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu" QT_QUICK_BACKEND=software
# A test function stuck for good is stopped by QtTest itself, which names it
# and prints where each thread stands, before CTest's limit ends the run.
export QTEST_FUNCTION_TIMEOUT=200000
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
if [[ "${1:-}" == "--run" ]]; then
  shift
  "$@"
else
  ctest --test-dir "$build" --output-on-failure --timeout 300 "$@"
fi
