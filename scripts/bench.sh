#!/usr/bin/env bash
# Runs the channel-change benchmark where the tests run: a virtual display, the
# demo content server, audio to ALSA's null device. Arguments go to zap_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/test.sh --run build/bench/zap_bench "$@"
