#!/usr/bin/env bash
# Runs a command with a PulseAudio server of its own: a null sink at 48 kHz
# that plays in real time (its monitor is what a listener would hear), ALSA's
# default pointing at it, in a private runtime folder and HOME (a copy of the
# current one with its own .asoundrc). PULSE_SERVER names the server for the
# command. The server ends with this script, however it ends.
#
#   tests/with_pulse.sh COMMAND [ARGS...]
set -uo pipefail
if (($# == 0)); then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-pulse.XXXXXX")
pulse=""
child=""
cleanup() {
  if [[ -n "$child" ]]; then kill "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; fi
  if [[ -n "$pulse" ]]; then kill "$pulse" 2>/dev/null || true; wait "$pulse" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# A HOME of its own: what the current one holds (small in the tests), then our .asoundrc.
home="$work/home"
mkdir -p "$home"
if [[ -n "${HOME:-}" && -d "$HOME" ]]; then
  if (($(du -sm "$HOME" 2>/dev/null | cut -f1) < 100)); then
    cp -a "$HOME/." "$home/" 2>/dev/null || true
  else
    find "$HOME" -maxdepth 1 -type f -exec cp -a {} "$home/" \; 2>/dev/null || true
  fi
fi
rm -rf "$home/.config/pulse"
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$home/.asoundrc"

runtime="$work/runtime"
mkdir -p "$runtime/pulse"
chmod 700 "$runtime"
cat >"$runtime/pulse/test.pa" <<'EOF'
load-module module-null-sink sink_name=test rate=48000 channels=2 sink_properties=device.description=test
set-default-sink test
load-module module-native-protocol-unix auth-anonymous=1
EOF
# As root PulseAudio runs only in the foreground and warns that it should not;
# it ends with this script even when this script is killed outright. It runs
# its sink ahead of ordinary work, as a desktop's sound server does (where the
# system allows it): otherwise a busy machine makes the sink late, and what
# is recorded has cuts that no player made.
HOME="$home" XDG_RUNTIME_DIR="$runtime" PULSE_RUNTIME_PATH="$runtime/pulse" \
  setpriv --pdeathsig TERM -- \
  pulseaudio -n -F "$runtime/pulse/test.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=no --realtime=yes --high-priority=yes --log-target=stderr \
  >"$work/pulse.log" 2>&1 &
pulse=$!

export HOME="$home" XDG_RUNTIME_DIR="$runtime" PULSE_SERVER="unix:$runtime/pulse/native"
unset PULSE_RUNTIME_PATH PULSE_COOKIE PULSE_SINK PULSE_SOURCE
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  kill -0 "$pulse" 2>/dev/null || break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "PulseAudio did not start:" >&2
  cat "$work/pulse.log" >&2
  exit 1
fi

# The command, too, ends with this script.
setpriv --pdeathsig TERM -- "$@" &
child=$!
wait "$child"
rc=$?
child=""
exit "$rc"
