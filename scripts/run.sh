#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds TallivoMenu and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tallivo-menu
exec build/release/src/app/tallivo-menu
