#!/usr/bin/env bash
# Runs the demo content server where the build setting says the content server
# is (in KELVORA_BUILD_DIR, else build/). Extra arguments go to the server.
set -euo pipefail
cd "$(dirname "$0")/.."
address=$(sed -n 's/^KELVORA_CONTENT_SERVER:STRING=//p' "${KELVORA_BUILD_DIR:-build}/CMakeCache.txt")
port=${address##*:}
[[ "$port" == "$address" ]] && port=80
exec python3 content/server.py --host "${address%:*}" --port "$port" "$@"
