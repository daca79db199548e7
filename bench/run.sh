#!/usr/bin/env bash
# The benchmark harness: builds the bench preset, then measures the tray
# program side by side with the floor program (bench/FloorMain.cpp) in a
# private D-Bus session with its own X server, keyring and stand-in service,
# and prints the figures as a Markdown table. See bench/README.md.
#
#   bash bench/run.sh               three repetitions (about five minutes)
#   BENCH_REPS=1 bash bench/run.sh  one repetition, for trying the harness
#
# Other settings (environment): BENCH_REST_SECONDS (120), BENCH_RTT_MS (20),
# BENCH_BIG_ENTRIES (5000), BENCH_DECODE_REPS (15); BENCH_SOAK_CYCLES (0: no
# soak), BENCH_SOAK_WARMUP (100) and BENCH_SOAK_EVERY (100) for the soak;
# BENCH_PROFILE_OPEN, BENCH_PROFILE_BIG and BENCH_PROFILE_REST (cpu, faults,
# syscalls or timeline; the rest window also instructions) profile the first
# opening, the big list's cycles or the rest window, BENCH_PROFILE_SOAK=heap the
# soak (see bench/README.md). The tables are printed on the standard output and
# kept in build/bench/bench-logs/table.md (or BENCH_LOG_DIR) with the logs of
# the last run.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only the tables go to the standard output; everything else to the error.
bash scripts/deps.sh >&2
cmake --preset bench >/dev/null
cmake --build --preset bench >&2

# BENCH_LOG_DIR: another folder for the logs (emptied first), so that two runs
# can go side by side (each in a network namespace of its own, for the port).
logs="${BENCH_LOG_DIR:-$PWD/build/bench/bench-logs}"
rm -rf "$logs"
mkdir -p "$logs"
scratch_home="$(mktemp -d)"
trap 'rm -rf "$scratch_home"' EXIT
mkdir -m 700 "$scratch_home/run"

# Nothing of the user's desktop: a bus, a display, a keyring and a home of its own.
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    HOME="$scratch_home" XDG_DATA_HOME="$scratch_home/.local/share" \
    XDG_CONFIG_HOME="$scratch_home/.config" XDG_CACHE_HOME="$scratch_home/.cache" \
    XDG_RUNTIME_DIR="$scratch_home/run" BENCH_LOGS="$logs" \
    dbus-run-session -- bash bench/session.sh
