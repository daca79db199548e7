#!/usr/bin/env bash
# Tries the program without an account: starts the stand-in service on
# 127.0.0.1:8443 with sample data and a build of the program that talks to it
# (trusting only the stand-in's test CA besides the system's, and keeping its
# key in keyring items of its own). In Settings, enter the key demo-api-key.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset demo >/dev/null
cmake --build --preset demo

build/demo/tools/standin/tallivo-standin --port 8443 --api-key demo-api-key &
standin=$!
trap 'kill "$standin" 2>/dev/null || true' EXIT
build/demo/src/app/tallivo-menu
