#!/usr/bin/env bash
# Sets up, builds, starts the demo content server on loopback and runs Kelvora.
# The server stops when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
# The demo server runs where the build setting says the content server is.
address=$(sed -n 's/^KELVORA_CONTENT_SERVER:STRING=//p' build/CMakeCache.txt)
port=${address##*:}
[[ "$port" == "$address" ]] && port=80
python3 content/server.py --host "${address%:*}" --port "$port" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
# WebEngine's sandbox cannot run as root; a normal user keeps it.
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
build/kelvora
