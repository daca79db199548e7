#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds TallivoMenu with warnings as errors
# and runs every test. Keyring tests talk to a real gnome-keyring daemon in a
# private D-Bus session with a throwaway home, so the user's keyring is never used.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

preset="${TALLIVO_PRESET:-ci}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

scratch_home="$(mktemp -d)"
trap 'rm -rf "$scratch_home"' EXIT

# No stray session bus: everything below runs in its own, and ends with it.
env -u DBUS_SESSION_BUS_ADDRESS HOME="$scratch_home" XDG_DATA_HOME="$scratch_home/.local/share" \
    XDG_RUNTIME_DIR="$scratch_home/run" \
    dbus-run-session -- bash -c '
        set -euo pipefail
        mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
        before="$(pgrep -x gnome-keyring-d | tr "\n" " " || true)"
        # Unlock before anything touches the Secret Service, or a second daemon starts locked.
        echo -n "test-keyring-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
        status=0
        ctest --preset "'"$preset"'" "$@" || status=$?
        # The daemon may outlive the bus; end the one started here.
        for pid in $(pgrep -x gnome-keyring-d || true); do
            case " $before " in *" $pid "*) ;; *) kill "$pid" 2>/dev/null || true ;; esac
        done
        exit "$status"
    ' bash "$@"
