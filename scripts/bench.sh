#!/usr/bin/env bash
# Runs the channel-change benchmark where the tests run (a virtual display, the
# demo content server), with one difference: the sound goes to a PulseAudio
# server of the run's own, into a null sink that plays in real time, ALSA's
# default pointing at it; the benchmark records that sink's monitor to hear
# picture against sound (with --no-sync, ALSA's null device as in the tests).
# Arguments go to zap_bench.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" != "--inside" ]]; then
  # The sound server, ALSA's plugin to reach it and the client library the benchmark records with.
  packages=(pulseaudio pulseaudio-utils libasound2-plugins libpulse-dev)
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]} > 0)); then
    sudo=""
    if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q -o DPkg::Lock::Timeout=300
    $sudo apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}"
  fi
  # test.sh builds, sets up and runs this script again inside (its HOME and XDG_RUNTIME_DIR are private).
  exec scripts/test.sh --run "$(pwd)/scripts/bench.sh" --inside "$@"
fi
shift
bench=("${KELVORA_BUILD_DIR:-build}/bench/zap_bench" "$@")
# Without the sound measured, the sound goes to ALSA's null device as in the tests.
for arg in "$@"; do
  if [[ "$arg" == "--no-sync" ]]; then exec "${bench[@]}"; fi
done

pulse_dir="$XDG_RUNTIME_DIR/pulse"
mkdir -p "$pulse_dir"
cat >"$pulse_dir/bench.pa" <<'EOF'
load-module module-null-sink sink_name=bench rate=48000 channels=2 sink_properties=device.description=bench
set-default-sink bench
load-module module-native-protocol-unix
EOF
# As root, PulseAudio runs only in the foreground and asks to be told not to
# load the user's configuration; it warns and carries on.
pulseaudio -n -F "$pulse_dir/bench.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=no --realtime=no --high-priority=no --log-target=stderr \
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
