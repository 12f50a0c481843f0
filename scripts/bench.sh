#!/usr/bin/env bash
# Runs the channel-change benchmark where the tests run (a virtual display, the
# demo content server), with one difference: the sound goes to a PulseAudio
# server of the run's own, into a null sink that plays in real time, ALSA's
# default pointing at it; the benchmark records that sink's monitor to hear
# picture against sound (with --no-sync, ALSA's null device as in the tests).
# Arguments go to zap_bench. "--drift [minutes]" runs drift_bench instead:
# that many minutes (10 if not given) of each drift channel through the
# program's player and through libVLC's defaults, heard the same way.
# "--hd [seconds]" runs hd_bench: 1080p50 through the program's player and
# through libVLC's defaults, pictures shown and CPU (the sound to ALSA's null
# device, as in the tests). "--shapes [joins]" runs shapes_bench: live shape
# by shape (HLS with 2-s and 6-s TS segments and fMP4, MPEG-TS over UDP, MMS,
# plain HTTP MPEG-TS), first picture and how far behind the encoder, through
# the program's player and libVLC's and mpv's defaults.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" != "--inside" ]]; then
  scripts/install-deps.sh --bench
  # test.sh builds, sets up and runs this script again inside (its HOME and XDG_RUNTIME_DIR are private).
  exec scripts/test.sh --run "$(pwd)/scripts/bench.sh" --inside "$@"
fi
shift
bench=("${KELVORA_BUILD_DIR:-build}/bench/zap_bench" "$@")
if [[ "${1:-}" == "--drift" ]]; then
  shift
  minutes=10
  if [[ "${1:-}" =~ ^[0-9]+([.][0-9]+)?$ ]]; then minutes=$1; shift; fi
  bench=("${KELVORA_BUILD_DIR:-build}/bench/drift_bench" --minutes "$minutes" "$@")
elif [[ "${1:-}" == "--shapes" ]]; then
  shift
  joins=3
  if [[ "${1:-}" =~ ^[0-9]+$ ]]; then joins=$1; shift; fi
  exec "${KELVORA_BUILD_DIR:-build}/bench/shapes_bench" --joins "$joins" "$@"
elif [[ "${1:-}" == "--hd" ]]; then
  shift
  seconds=30
  if [[ "${1:-}" =~ ^[0-9]+([.][0-9]+)?$ ]]; then seconds=$1; shift; fi
  exec "${KELVORA_BUILD_DIR:-build}/bench/hd_bench" --seconds "$seconds" "$@"
else
  # Without the sound measured, the sound goes to ALSA's null device as in the tests.
  for arg in "$@"; do
    if [[ "$arg" == "--no-sync" ]]; then exec "${bench[@]}"; fi
  done
fi

pulse_dir="$XDG_RUNTIME_DIR/pulse"
mkdir -p "$pulse_dir"
cat >"$pulse_dir/bench.pa" <<'EOF'
load-module module-null-sink sink_name=bench rate=48000 channels=2 sink_properties=device.description=bench
set-default-sink bench
load-module module-native-protocol-unix
EOF
# As root, PulseAudio runs only in the foreground and asks to be told not to
# load the user's configuration; it warns and carries on. Its sink runs
# ahead of ordinary work, as a desktop's sound server does.
pulseaudio -n -F "$pulse_dir/bench.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=no --realtime=yes --high-priority=yes --log-target=stderr \
  >"$pulse_dir/server.log" 2>&1 &
pulse=$!
trap 'kill "$pulse" 2>/dev/null || true; wait "$pulse" 2>/dev/null || true' EXIT
export PULSE_SERVER="unix:$pulse_dir/native"
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "PulseAudio did not start:" >&2
  cat "$pulse_dir/server.log" >&2
  exit 1
fi
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"

"${bench[@]}"
