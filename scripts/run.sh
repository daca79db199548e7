#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds TallivoMenu and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

cmake --preset release >/dev/null
cmake --build --preset release

app="build/release/src/app/tallivo-menu"
if [ ! -x "$app" ]; then
    echo "The tray program is not part of this build yet; the library, the tests and" >&2
    echo "the stand-in service build (see README.md)." >&2
    exit 1
fi
exec "$app"
