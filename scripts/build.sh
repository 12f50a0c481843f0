#!/usr/bin/env bash
# Configures and builds into build/ (the program is build/kelvora), or into
# the folder KELVORA_BUILD_DIR names.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KELVORA_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja "$@"
cmake --build "$build"
