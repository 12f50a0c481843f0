#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize/ and runs the player's tests under them (the playback,
# full-screen and fault tests and the playlist walk), in the same set-up as
# scripts/test.sh. Extra arguments go to ctest. Not part of CI: the
# instrumented build takes a while and runs slower.
set -euo pipefail
cd "$(dirname "$0")/.."
export KELVORA_BUILD_DIR=build-sanitize
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
server=$(sed -n 's/^KELVORA_CONTENT_SERVER:STRING=//p' build/CMakeCache.txt 2>/dev/null || true)
cmake -S . -B "$KELVORA_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORA_BUILD_BENCH=OFF \
  ${server:+-DKELVORA_CONTENT_SERVER=$server} \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
# Qt, libVLC and the browser engine keep some memory to the end of the
# process: leaks are not looked for here, errors are. The browser engine's
# own sized deletes (Chromium inside Qt WebEngine) read as type mismatches.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1:new_delete_type_mismatch=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if (($# == 0)); then set -- -R "playback_test|fullscreen_test|faults_test|hidekey_test|PlaylistWalk|NetworkStream"; fi
exec scripts/test.sh "$@"
