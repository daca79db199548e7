#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds TallivoMenu with warnings as errors
# and runs every test. Keyring tests talk to a real gnome-keyring daemon in a
# private D-Bus session with a throwaway home, so the user's keyring is never used.
# A run of every test (no arguments) then checks the installation and the
# Debian package (scripts/package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

# The suite runs on the warnings-as-errors build; CI runs it a second time on
# the build with AddressSanitizer, UndefinedBehaviorSanitizer and leak checks
# (TALLIVO_PRESET picks one build instead).
if [ -n "${TALLIVO_PRESET:-}" ]; then
    presets=("$TALLIVO_PRESET")
elif [ "${CI:-}" = true ]; then
    presets=(ci asan)
else
    presets=(ci)
fi

scratch_home="$(mktemp -d)"
trap 'rm -rf "$scratch_home"' EXIT

# run_suite <preset> [ctest arguments...]
run_suite() {
    local preset="$1"
    shift
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    rm -rf "$scratch_home" && mkdir -p "$scratch_home"
    # The tests' journals of actions (each test has its own folder) start empty.
    rm -rf "build/$preset/test-state"
    # No stray session bus: everything below runs in its own, and ends with it.
    env -u DBUS_SESSION_BUS_ADDRESS HOME="$scratch_home" XDG_DATA_HOME="$scratch_home/.local/share" \
        XDG_RUNTIME_DIR="$scratch_home/run" \
        dbus-run-session -- bash -c '
            set -euo pipefail
            mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
            # Unlock before anything touches the Secret Service, or a second daemon starts locked.
            echo -n "test-keyring-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
            # The daemon may outlive the bus: remember the one that serves this bus, and
            # end that one only, never another run'"'"'s or the user'"'"'s.
            keyring_pid=""
            for _ in $(seq 50); do
                keyring_pid="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null \
                    | awk "/uint32/ {print \$2}" || true)"
                [ -n "$keyring_pid" ] && break
                sleep 0.1
            done
            status=0
            ctest --preset "'"$preset"'" "$@" || status=$?
            # The key the tests use must show nowhere in what they printed.
            if grep -q -F "canary-key-5f2b9c1e" "build/'"$preset"'/Testing/Temporary/LastTest.log"; then
                echo "The test key appeared in the tests'"'"' output (build/'"$preset"'/Testing/Temporary/LastTest.log)" >&2
                status=1
            fi
            if [ -n "$keyring_pid" ]; then
                kill "$keyring_pid" 2>/dev/null || true
            fi
            exit "$status"
        ' bash "$@"
}

for preset in "${presets[@]}"; do
    run_suite "$preset" "$@"
done

# Arguments pick tests; only a full run goes on to the release build and package.
if [ $# -eq 0 ]; then
    bash scripts/package.sh
fi

# CI also fuzzes the parsers of outside input, a minute each (scripts/fuzz.sh).
if [ "${CI:-}" = true ]; then
    bash scripts/fuzz.sh
fi
