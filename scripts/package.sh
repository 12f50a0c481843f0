#!/usr/bin/env bash
# Builds the Debian package into build-package/ (release build, no tests):
#   scripts/package.sh [-DKELVORA_CONTENT_SERVER=host:port ...]
#   sudo apt-get install ./build-package/kelvora_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DKELVORA_BUILD_TESTS=OFF -DKELVORA_BUILD_BENCH=OFF "$@"
cmake --build build-package
(cd build-package && cpack -G DEB)
ls build-package/kelvora_*.deb
