#!/bin/sh
# Runs a GUI test on the display where the test script runs a window manager.
if [ -z "${KELVORA_WM_DISPLAY:-}" ]; then
  echo "KELVORA_WM_DISPLAY is not set: scripts/test.sh starts a display with a window manager" >&2
  exit 1
fi
export DISPLAY="$KELVORA_WM_DISPLAY" KELVORA_EXPECT_WM=1
exec "$@"
