#!/usr/bin/env bash
# The measuring half of bench/run.sh; runs inside the private D-Bus session
# that run.sh opens (dbus-run-session), from the top of the source tree.
# Starts, and ends again by their process ids, only what it started itself.
set -euo pipefail

build=build/bench
logs="${BENCH_LOGS:?run bench/run.sh instead}"
reps="${BENCH_REPS:-3}"
# Two of the closed panel's background cycles (one a minute) fall in the
# default window: the figures at rest include them at their rate.
rest_seconds="${BENCH_REST_SECONDS:-120}"
rtt_ms="${BENCH_RTT_MS:-20}"
big_entries="${BENCH_BIG_ENTRIES:-5000}"
decode_reps="${BENCH_DECODE_REPS:-15}"
open_cycles=20 # cycles watched with the panel open
big_cycles=5   # cycles whose CPU is taken with the big list
# The soak (after the repetitions, none by default): the panel open for
# soak_warmup cycles, then soak_cycles more with the resident memory of the
# program, the floor and the keyring daemon taken every soak_every cycles.
soak_cycles="${BENCH_SOAK_CYCLES:-0}"
soak_warmup="${BENCH_SOAK_WARMUP:-100}"
soak_every="${BENCH_SOAK_EVERY:-100}"

port=47443 # the bench preset's TALLIVO_API_HOST
keyring_service=tallivo-bench
api_key=demo-api-key
ca="$build/test-certificates/ca.pem"
# BENCH_PROGRAM: another build of the program, to set beside this one.
program="${BENCH_PROGRAM:-$build/src/app/tallivo-menu}"
floor="$build/bench/tallivo-bench-floor"
probe="$build/bench/tallivo-bench-probe"
standin="$build/tools/standin/tallivo-standin"
if [ "${BENCH_PROFILE_REST:-}" = instructions ]; then
    # See under_callgrind below.
    objcopy --strip-debug "$program" "$logs/tallivo-menu"
    objcopy --strip-debug "$floor" "$logs/tallivo-bench-floor"
    program="$logs/tallivo-menu"
    floor="$logs/tallivo-bench-floor"
fi

started=()
keyring_pid=""
cleanup() {
    local pid
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    if [ -n "$keyring_pid" ]; then
        kill "$keyring_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

say() { echo "bench: $*" >&2; }
fail() {
    echo "bench: $*" >&2
    exit 1
}
now_ms() { awk -v ns="$("$probe" now)" 'BEGIN { printf "%.3f", ns / 1e6 }'; }
cpu_ns() { "$probe" cpu "$1"; }
# Each thread's CPU time in ns (the scheduler's count): "tid name ns" per line.
thread_cpu() {
    local task
    for task in /proc/"$1"/task/*; do
        [ -r "$task/schedstat" ] || continue
        printf '%s %s %s\n' "${task##*/}" "$(tr ' ' '_' <"$task/comm")" "$(cut -d' ' -f1 "$task/schedstat")"
    done 2>/dev/null
}
# What each thread of a process used between two thread_cpu lists, in ms CPU
# per s over $3 seconds, busiest first; a thread that ended in between is left out.
thread_cpu_between() {
    awk -v s="$3" 'FNR == NR { before[$1] = $3; next }
        ($1 in before) { printf "%8.3f ms/s  %s (%s)\n", ($3 - before[$1]) / 1e6 / s, $2, $1 }' "$1" "$2" | sort -rn
}
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# The anonymous part of it (heap and other private memory, no file pages).
anon_kb() { awk '/^RssAnon:/ { print $2 }' "/proc/$1/status"; }

# Waits until a command succeeds, for at most $1 seconds.
wait_until() {
    local seconds="$1"
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.02
    done
}

bus_call() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "$@"
}
name_owner() { bus_call org.freedesktop.DBus.GetNameOwner string:"$1" 2>/dev/null | awk -F'"' '/string/ { print $2 }'; }
# The unique bus names of every connection a process holds.
names_of_pid() {
    local name pid
    for name in $(bus_call org.freedesktop.DBus.ListNames | awk -F'"' '/string ":/ { print $2 }'); do
        pid="$(bus_call org.freedesktop.DBus.GetConnectionUnixProcessID string:"$name" 2>/dev/null |
            awk '/uint32/ { print $2 }')"
        if [ "$pid" = "$1" ]; then echo "$name"; fi
    done
}

# Lines of the stand-in's log for one route, and their count.
route_count() { grep -c "($2)\$" "$1" || true; }
# Every request the stand-in recorded, whatever its route.
request_count() { grep -c ")\$" "$1" || true; }
route_times_ms() { awk -v route="($2)" '$NF == route { printf "%.3f\n", $1 / 1e6 }' "$1"; }
has_routes() { [ "$(route_count "$1" "$2")" -ge "$3" ]; }

# ---------------------------------------------------------------- the session

# The keyring, unlocked before anything touches the Secret Service. The daemon
# may outlive the bus: remember the one that serves this bus and end that one.
echo -n "bench-keyring-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
has_owner() { [ -n "$(name_owner "$1")" ]; }
wait_until 5 has_owner org.freedesktop.secrets || fail "no keyring on the bus"
keyring_pid="$(bus_call org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
    awk '/uint32/ { print $2 }')"
keyring_name="$(name_owner org.freedesktop.secrets)"
echo -n "$api_key" | secret-tool store --label="TallivoMenu API key" service "$keyring_service" account tallivo-api-key
echo -n "ws-1" | secret-tool store --label="TallivoMenu workspace" service "$keyring_service" account tallivo-workspace-id

# A display of its own.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$logs/display" 2>"$logs/xvfb.log" &
started+=($!)
wait_until 10 test -s "$logs/display" || fail "Xvfb did not start (see $logs/xvfb.log)"
DISPLAY=":$(head -n1 "$logs/display")"
export DISPLAY

# Every message on the bus, with its time.
dbus-monitor --session >"$logs/monitor.log" 2>&1 &
started+=($!)
# The tray host's watcher.
"$build/bench/tallivo-bench-watcher" >"$logs/watcher.log" 2>&1 &
started+=($!)
wait_until 10 grep -q '^ready' "$logs/watcher.log" || fail "the watcher did not start"

# Profiles of one window of a repetition, on request (BENCH_PROFILE_OPEN,
# BENCH_PROFILE_REST, BENCH_PROFILE_BIG): start_profiler KIND NAME starts them, stop_profilers ends
# them. KIND: cpu (where the program's CPU time goes), faults (each of its page
# faults, with where it came from), syscalls (the system calls of the program
# and of the floor, counted) or timeline (the program's sends, connects, writes
# and new threads, each with its thread and wall-clock time); nothing when empty.
profilers=()
start_profiler() {
    case "$1" in
    "") ;;
    syscalls)
        strace -f -c -p "$program_pid" -o "$logs/$2-program-$rep.strace" 2>/dev/null &
        profilers+=($!)
        strace -f -c -p "$floor_pid" -o "$logs/$2-floor-$rep.strace" 2>/dev/null &
        profilers+=($!)
        ;;
    instructions)
        # Both run under callgrind with its counting off until now.
        callgrind_control -i on "$program_pid" >/dev/null
        callgrind_control -i on "$floor_pid" >/dev/null
        sleep 0.5
        callgrind_control -z "$program_pid" >/dev/null
        callgrind_control -z "$floor_pid" >/dev/null
        counting_from="$(now_ms)"
        counting_instructions="$2"
        ;;
    timeline)
        strace -f -tt -e trace=connect,sendmsg,sendto,recvmsg,clone3,write -p "$program_pid" \
            -o "$logs/$2-$rep.timeline" 2>/dev/null &
        profilers+=($!)
        ;;
    faults)
        perf record -q -e page-faults -c 1 --call-graph dwarf,16384 -p "$program_pid" -o "$logs/$2-$rep.perf" \
            >/dev/null 2>&1 &
        profilers+=($!)
        ;;
    *)
        perf record -q --call-graph dwarf,16384 -F 4000 -p "$program_pid" -o "$logs/$2-$rep.perf" >/dev/null 2>&1 &
        profilers+=($!)
        # At rest the floor does the same kind of work, so its profile is the one to set beside.
        if [ "$2" = rest ]; then
            perf record -q --call-graph dwarf,16384 -F 4000 -p "$floor_pid" -o "$logs/$2-floor-$rep.perf" \
                >/dev/null 2>&1 &
            profilers+=($!)
        fi
        ;;
    esac
    # Attached before the window begins.
    if [ -n "$1" ]; then sleep 0.5; fi
}
stop_profilers() {
    local profiler who
    for profiler in "${profilers[@]}"; do
        kill -INT "$profiler" && wait "$profiler" || true
    done
    profilers=()
    if [ -n "$counting_instructions" ]; then
        callgrind_control -d "$program_pid" >/dev/null
        callgrind_control -d "$floor_pid" >/dev/null
        # Per second of the time counted, which is not quite the window's.
        local counted_s
        counted_s="$(awk -v a="$counting_from" -v b="$(now_ms)" 'BEGIN { print (b - a) / 1000 }')"
        sleep 0.5
        local counted=()
        for who in program floor; do
            # The dump holds what was counted since the counts were zeroed.
            callgrind_annotate --inclusive=yes "$logs/$counting_instructions-$who-$rep.callgrind.1" \
                >"$logs/$counting_instructions-$who-$rep.instructions" 2>/dev/null || true
            counted+=("$(awk -v s="$counted_s" '/PROGRAM TOTALS/ { gsub(",", "", $1); printf "%.1f", $1 / s / 1000 }' \
                "$logs/$counting_instructions-$who-$rep.instructions")")
        done
        record "$rep" "instructions_$counting_instructions" "${counted[0]}" "${counted[1]}"
        counting_instructions=""
    fi
}
# With BENCH_PROFILE_REST=instructions, sets under to the words that start a
# program under callgrind (counting off until the rest window), else to
# nothing. Valgrind 3.19 cannot read the DWARF 5 that clang writes, so it runs
# a copy without the debugging sections (the symbol table stays).
counting_instructions=""
counting_from=""
under=()
under_callgrind() { # program or floor
    under=()
    [ "${BENCH_PROFILE_REST:-}" = instructions ] || return 0
    under=(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$logs/rest-$1-$rep.callgrind")
}

standin_pid=""
start_standin() { # log file, then extra options
    local log="$1"
    shift
    "$standin" --port "$port" --rtt-ms "$rtt_ms" --timestamps "$@" >"$log.out" 2>"$log" &
    standin_pid=$!
    started+=("$standin_pid")
    wait_until 10 grep -q '^Base URL' "$log.out" || fail "the stand-in did not start (see $log)"
    # A timer runs on the service from now on.
    curl -sS --fail --cacert "$ca" -H "X-Api-Key: $api_key" -H "Content-Type: application/json" \
        -d "{\"start\":\"$(date -u +%Y-%m-%dT%H:%M:%SZ)\",\"description\":\"Benchmark timer\",\"projectId\":\"proj-1\"}" \
        "https://127.0.0.1:$port/api/v1/workspaces/ws-1/time-entries" >/dev/null
}
# Ends a process this script started and forgets it, so that its id, once
# free again, is never signalled.
stop_process() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    local kept=() pid
    for pid in "${started[@]}"; do
        if [ "$pid" != "$1" ]; then kept+=("$pid"); fi
    done
    started=("${kept[@]}")
}

# Starts a program through the probe (which notes the exec instant) and waits
# for its item to register; sets launched_pid and launched_startup_ms.
launched_pid=""
launched_startup_ms=""
launch() { # name, then command
    local name="$1"
    shift
    local stamp="$logs/$name.exec"
    "$probe" exec "$stamp" "$@" >"$logs/$name.out" 2>&1 &
    launched_pid=$!
    started+=("$launched_pid")
    wait_until 60 grep -q " registered [^ ]* $launched_pid\$" "$logs/watcher.log" ||
        fail "$name did not register its item (see $logs/$name.out)"
    local registered
    registered="$(awk -v pid="$launched_pid" '$2 == "registered" && $4 == pid { print $1; exit }' \
        "$logs/watcher.log")"
    launched_startup_ms="$(awk -v a="$(head -n1 "$stamp")" -v b="$registered" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')"
}

show_panel() {
    dbus-send --session --print-reply --dest=com.tallivo.TallivoMenu /com/tallivo/TallivoMenu \
        com.tallivo.TallivoMenu.ShowPanel >/dev/null
}
# A click on the item toggles the panel; it is open when this is called.
hide_panel() {
    dbus-send --session --print-reply --dest="org.kde.StatusNotifierItem-$1-1" /StatusNotifierItem \
        org.kde.StatusNotifierItem.Activate int32:0 int32:0 >/dev/null
}

# Messages in the monitor's log between two instants (ms) as
# "time_ms kind sender destination member".
monitor_messages() {
    awk -v from="$1" -v to="$2" '
        /^(signal|method call|method return|error) time=/ {
            kind = $1; time = ""; sender = ""; destination = ""; member = ""
            for (i = 1; i <= NF; ++i) {
                if ($i ~ /^time=/) time = substr($i, 6) * 1000
                else if ($i ~ /^sender=/) sender = substr($i, 8)
                else if ($i ~ /^destination=/) destination = substr($i, 13)
                else if ($i ~ /^member=/) member = substr($i, 8)
            }
            if (time >= from && time < to) printf "%.3f %s %s %s %s\n", time, kind, sender, destination, member
        }' "$logs/monitor.log"
}

# One start of each before measuring, so that no figure carries the cost of
# cold caches (files, fonts) that a desktop session has long warmed.
for warm_up in "$floor" "$program"; do
    launch warm-up "$warm_up"
    stop_process "$launched_pid"
done

results="$logs/results.tsv"
: >"$results"
record() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$results"; } # rep metric program floor

# The network's floor, taken by curl through the same proxy: one load cycle's
# three requests on a new connection (TCP + TLS + 3 requests), then the same
# three on the connection kept open; prints both in RTTs.
network_floor() {
    local base="https://127.0.0.1:$port/api/v1"
    local user="$base/user" projects="$base/workspaces/ws-1/projects"
    local entries="$base/workspaces/ws-1/user/user-1/time-entries"
    curl -sS --fail --cacert "$ca" -H "X-Api-Key: $api_key" -w '%{time_total}\n' \
        -o /dev/null -o /dev/null -o /dev/null -o /dev/null -o /dev/null -o /dev/null \
        "$user" "$projects" "$entries" "$user" "$projects" "$entries" |
        awk -v rtt="$rtt_ms" '{ t[NR] = $1 * 1000 }
            END { printf "%.2f %.2f\n", (t[1] + t[2] + t[3]) / rtt, (t[4] + t[5] + t[6]) / rtt }'
}

for rep in $(seq "$reps"); do
    say "repetition $rep of $reps"
    start_standin "$logs/standin-curl-$rep.log"
    read -r floor_first_open floor_cycle < <(network_floor)
    [ -n "$floor_cycle" ] || fail "curl found no way through the proxy"
    stop_process "$standin_pid"

    small="$logs/standin-$rep.log"
    start_standin "$small"

    under_callgrind floor
    launch "floor-$rep" "${under[@]}" "$floor"
    floor_pid="$launched_pid"
    floor_startup="$launched_startup_ms"
    under_callgrind program
    launch "program-$rep" "${under[@]}" "$program"
    program_pid="$launched_pid"
    record "$rep" startup "$launched_startup_ms" "$floor_startup"
    sleep 2

    # ------------------------------------------- panel open, timer running
    start_profiler "${BENCH_PROFILE_OPEN:-}" open
    shown_ms="$(now_ms)"
    show_panel
    wait_until 10 has_routes "$small" TimeEntries 1 || fail "the panel's first cycle did not come (see $small)"
    stop_profilers
    wait_until 10 has_routes "$small" User 3 || fail "the panel's first cycles did not come (see $small)"
    cpu_a="$(cpu_ns "$program_pid")"
    time_a="$(now_ms)"
    wait_until 60 has_routes "$small" User $((open_cycles - 1)) || fail "the refresh loop stalled (see $small)"
    cpu_b="$(cpu_ns "$program_pid")"
    time_b="$(now_ms)"
    wait_until 60 has_routes "$small" TimeEntries $((open_cycles + 1)) || fail "the refresh loop stalled"
    sleep 0.6
    program_names="$(names_of_pid "$program_pid" | tr '\n' ' ')"
    floor_names="$(names_of_pid "$floor_pid" | tr '\n' ' ')"
    hide_panel "$program_pid"
    sleep 2
    requests_after_hide="$(route_count "$small" User)"
    record "$rep" cpu_open "$(awk -v c="$((cpu_b - cpu_a))" -v t="$(awk -v a="$time_a" -v b="$time_b" 'BEGIN { print b - a }')" \
        'BEGIN { printf "%.2f", c / 1e6 / (t / 1000) }')" "-"

    # The ShowPanel call as the bus saw it, then the proxy's chunks grouped
    # into cycles (a cycle's chunks are never a third of a second apart; the
    # loop sleeps a second between cycles).
    show_ms="$(monitor_messages "$((${shown_ms%.*} - 1000))" 9e15 | awk '$5 == "ShowPanel" && !found { print $1; found = 1 }')"
    awk -v from="$show_ms" -v rtt="$rtt_ms" -v cycles="$open_cycles" '
        $2 == "proxy-up" || $2 == "proxy-down" {
            t = $1 / 1e6
            if (t < from) next
            if (n == 0 || t - last > 300) { ++n; start[n] = t }
            if ($2 == "proxy-down") end[n] = t
            last = t
        }
        END {
            printf "first_open %.2f\n", (end[1] - from) / rtt
            for (i = 2; i <= cycles && i <= n; ++i) printf "cycle %.3f\n", (end[i] - start[i]) / rtt
        }' "$small" >"$logs/cycles-$rep.txt"
    record "$rep" first_open "$(awk '$1 == "first_open" { print $2 }' "$logs/cycles-$rep.txt")" "$floor_first_open"
    record "$rep" cycle "$(awk '$1 == "cycle" { print $2 }' "$logs/cycles-$rep.txt" | sort -g |
        awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }')" "$floor_cycle"

    # Connections the proxy accepted over the first open_cycles cycles.
    mapfile -t entries_times < <(route_times_ms "$small" TimeEntries)
    last_cycle_ms="${entries_times[$((open_cycles - 1))]}"
    record "$rep" tls "$(awk -v from="$show_ms" -v to="$last_cycle_ms" \
        '$2 == "proxy-accept" && $1 / 1e6 >= from && $1 / 1e6 <= to { ++n } END { print n + 0 }' "$small")" 1

    # Keyring messages: every message to or from the Secret Service (by its
    # well-known or unique name) except its own talk with the bus, counted
    # from half-way through the sleep after cycle 1 to the same point after
    # cycle open_cycles + 1, that is over open_cycles cycles.
    window_from="$(awk -v t="${entries_times[0]}" 'BEGIN { printf "%.3f", t + 500 }')"
    window_to="$(awk -v t="${entries_times[$open_cycles]}" 'BEGIN { printf "%.3f", t + 500 }')"
    record "$rep" keyring "$(monitor_messages "$window_from" "$window_to" | awk -v k="$keyring_name" -v cycles="$open_cycles" '
        {
            keyring = ($3 == k || $4 == k || $4 == "org.freedesktop.secrets")
            bus = ($3 == "org.freedesktop.DBus" || $4 == "org.freedesktop.DBus")
            if (keyring && !bus) ++n
        }
        END { printf "%.1f", n / cycles }')" "-"

    # --------------------------------------------------- at rest, panel closed
    sleep 1
    [ "$(route_count "$small" User)" = "$requests_after_hide" ] ||
        fail "requests went on after the panel was hidden (see $small)"
    program_cpu_a="$(cpu_ns "$program_pid")"
    floor_cpu_a="$(cpu_ns "$floor_pid")"
    rest_requests_a="$(request_count "$small")"
    thread_cpu "$program_pid" >"$logs/rest-program-threads-a"
    thread_cpu "$floor_pid" >"$logs/rest-floor-threads-a"
    rest_from="$(now_ms)"
    start_profiler "${BENCH_PROFILE_REST:-}" rest
    sleep "$rest_seconds"
    stop_profilers
    program_cpu_b="$(cpu_ns "$program_pid")"
    floor_cpu_b="$(cpu_ns "$floor_pid")"
    rest_requests_b="$(request_count "$small")"
    thread_cpu "$program_pid" >"$logs/rest-program-threads-b"
    thread_cpu "$floor_pid" >"$logs/rest-floor-threads-b"
    rest_to="$(now_ms)"
    rest_s="$(awk -v a="$rest_from" -v b="$rest_to" 'BEGIN { print (b - a) / 1000 }')"
    for who in program floor; do
        thread_cpu_between "$logs/rest-$who-threads-a" "$logs/rest-$who-threads-b" "$rest_s" \
            >"$logs/rest-$who-threads-$rep.txt"
        rm -f "$logs/rest-$who-threads-a" "$logs/rest-$who-threads-b"
    done
    record "$rep" cpu_rest \
        "$(awk -v c="$((program_cpu_b - program_cpu_a))" -v s="$rest_s" 'BEGIN { printf "%.2f", c / 1e6 / s }')" \
        "$(awk -v c="$((floor_cpu_b - floor_cpu_a))" -v s="$rest_s" 'BEGIN { printf "%.2f", c / 1e6 / s }')"
    program_rest_rss="$(rss_kb "$program_pid")"
    # Where the resident pages are, mapping by mapping, for both.
    cat "/proc/$program_pid/smaps" >"$logs/rest-program-$rep.smaps" 2>/dev/null || true
    cat "/proc/$floor_pid/smaps" >"$logs/rest-floor-$rep.smaps" 2>/dev/null || true
    record "$rep" rss_rest "$(awk -v k="$program_rest_rss" 'BEGIN { printf "%.1f", k / 1024 }')" \
        "$(awk -v k="$(rss_kb "$floor_pid")" 'BEGIN { printf "%.1f", k / 1024 }')"
    sleep 0.2 # the monitor's last lines
    signals_of() {
        monitor_messages "$rest_from" "$rest_to" | awk -v names=" $1 " -v s="$rest_s" '
            $2 == "signal" && index(names, " " $3 " ") { ++n }
            END { printf "%.2f", n / s }'
    }
    record "$rep" signals "$(signals_of "$program_names")" "$(signals_of "$floor_names")"
    # The background cycles' requests, whatever they asked for (the
    # follow benchmark below counts a whole hour).
    record "$rep" requests_rest \
        "$(awk -v n="$((rest_requests_b - rest_requests_a))" -v s="$rest_s" 'BEGIN { printf "%.0f", n * 3600 / s }')" "-"
    record "$rep" cpu_rest_minute \
        "$(awk -v c="$((program_cpu_b - program_cpu_a))" -v s="$rest_s" 'BEGIN { printf "%.1f", c / 1e6 / s * 60 }')" \
        "$(awk -v c="$((floor_cpu_b - floor_cpu_a))" -v s="$rest_s" 'BEGIN { printf "%.1f", c / 1e6 / s * 60 }')"

    # ------------------------------------- commands sent to the running program
    # Wall time of the whole command, process start included: status five
    # times, then toggle four times (stop, continue, stop, continue).
    command_ms() { # arguments of the command
        local from to
        from="$(date +%s%N)"
        "$program" "$@" >/dev/null 2>>"$logs/commands-$rep.err" || echo "$* failed" >>"$logs/commands-$rep.err"
        to="$(date +%s%N)"
        echo $(((to - from) / 1000000))
    }
    median_of() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
    record "$rep" command_status "$(for i in 1 2 3 4 5; do command_ms status; done | median_of)" "-"
    record "$rep" command_toggle "$(for i in 1 2 3 4; do command_ms toggle; sleep 0.5; done | median_of)" "-"

    # ----------------------------------------------- a big list of today's entries
    stop_process "$standin_pid"
    big="$logs/standin-big-$rep.log"
    start_standin "$big" --entries "$big_entries"
    show_panel
    wait_until 30 has_routes "$big" User 2 || fail "the big list's cycles did not come (see $big)"
    cpu_a="$(cpu_ns "$program_pid")"
    start_profiler "${BENCH_PROFILE_BIG:-}" big
    wait_until 120 has_routes "$big" User $((big_cycles + 2)) || fail "the big list's cycles stalled"
    cpu_b="$(cpu_ns "$program_pid")"
    stop_profilers
    record "$rep" cpu_big "$(awk -v c="$((cpu_b - cpu_a))" -v n="$big_cycles" 'BEGIN { printf "%.0f", c / 1e6 / n }')" "-"
    wait_until 60 has_routes "$big" TimeEntries $((big_cycles + 2)) || fail "the big list's cycles stalled"
    sleep 0.5
    hide_panel "$program_pid"
    sleep 5 # past the client's trim, 3 s after the last large reply
    record "$rep" rss_big "$(awk -v k="$(rss_kb "$program_pid")" 'BEGIN { printf "%.1f", k / 1024 }')" \
        "$(awk -v k="$program_rest_rss" 'BEGIN { printf "%.1f", k / 1024 }')"

    stop_process "$program_pid"
    stop_process "$floor_pid"
    stop_process "$standin_pid"
done

# ---------------------------------------------------------------- the soak
# Whether the program gives back what each cycle takes: the panel open with a
# timer running (a load cycle a second) for soak_warmup cycles, then the
# resident memory every soak_every cycles over soak_cycles more, each taken
# half a second after a cycle's last request, in the pause between cycles.
# The growth is the least-squares slope over those samples.
if [ "$soak_cycles" -gt 0 ]; then
    rep=soak
    say "soak: $soak_warmup cycles of warm-up, then $soak_cycles measured (about $(((soak_warmup + soak_cycles) * 11 / 600)) minutes)"
    soak_log="$logs/standin-soak.log"
    start_standin "$soak_log"
    launch floor-soak "$floor"
    floor_pid="$launched_pid"
    launch program-soak "$program"
    program_pid="$launched_pid"
    sleep 2
    # BENCH_PROFILE_SOAK=heap: heaptrack attached from the end of the
    # warm-up to the program's end; what was still allocated then shows as
    # leaked, largest first (the figures of such a run do not count).
    heap_profiler=""
    show_panel
    soak="$logs/soak.tsv"
    printf 'cycle\tprogram_kb\tfloor_kb\tkeyring_kb\tprogram_anon_kb\n' >"$soak"
    # Polled four times a second: the log grows to a few MB over the soak.
    wait_for_cycle() { # cycle number
        local deadline=$((SECONDS + 3 * soak_every + 60))
        until has_routes "$soak_log" TimeEntries "$1"; do
            [ "$SECONDS" -lt "$deadline" ] || fail "the soak's cycles stalled (see $soak_log)"
            sleep 0.25
        done
        sleep 0.5
    }
    wait_for_cycle "$soak_warmup"
    if [ "${BENCH_PROFILE_SOAK:-}" = heap ]; then
        # -p last: heaptrack reads no option after it.
        heaptrack -o "$logs/soak-heap" -p "$program_pid" >"$logs/soak-heaptrack.log" 2>&1 &
        heap_profiler=$!
        started+=("$heap_profiler")
        sleep 5
        soak_warmup=$((soak_warmup + 5))
        wait_for_cycle "$soak_warmup"
    fi
    for ((cycle = 0; cycle <= soak_cycles; cycle += soak_every)); do
        [ "$cycle" -eq 0 ] || wait_for_cycle "$((soak_warmup + cycle))"
        printf '%s\t%s\t%s\t%s\t%s\n' "$cycle" "$(rss_kb "$program_pid")" "$(rss_kb "$floor_pid")" \
            "$(rss_kb "$keyring_pid")" "$(anon_kb "$program_pid")" >>"$soak"
        say "soak: cycle $cycle of $soak_cycles, program $(rss_kb "$program_pid") kB"
    done
    # kB per 1,000 cycles: the least-squares slope of one column over the cycles.
    soak_slope() {
        awk -v column="$1" 'NR > 1 { n++; x = $1; y = $column; sx += x; sy += y; sxx += x * x; sxy += x * y }
            END { printf "%.0f", (n * sxy - sx * sy) / (n * sxx - sx * sx) * 1000 }' "$soak"
    }
    soak_at() { # column, row (2: after the warm-up; last: at the end), in MiB
        awk -v column="$1" -v row="$2" 'row == "last" || NR == row { v = $column }
            END { printf "%.1f", v / 1024 }' "$soak"
    }
    record soak soak_cycles "$soak_cycles" "-"
    record soak soak_rss_warm "$(soak_at 2 2)" "$(soak_at 3 2)"
    record soak soak_rss_end "$(soak_at 2 last)" "$(soak_at 3 last)"
    record soak soak_growth "$(soak_slope 2)" "$(soak_slope 3)"
    record soak soak_growth_anon "$(soak_slope 5)" "-"
    record soak soak_growth_keyring "$(soak_slope 4)" "-"
    if [ -n "$heap_profiler" ]; then
        # Killed, so that nothing is freed on the way out.
        kill -KILL "$program_pid" 2>/dev/null || true
        stop_process "$program_pid"
        # heaptrack ends by itself once it has written what it recorded.
        wait "$heap_profiler" 2>/dev/null || true
        kept=()
        for pid in "${started[@]}"; do
            if [ "$pid" != "$heap_profiler" ]; then kept+=("$pid"); fi
        done
        started=("${kept[@]}")
        for heap in "$logs"/soak-heap*.zst "$logs"/soak-heap*.gz; do
            [ -f "$heap" ] && heaptrack_print -f "$heap" --print-leaks 1 --print-peaks 0 --print-allocators 0 \
                --print-temporary 0 --print-histogram 0 >"$logs/soak-heap.txt" 2>&1 || true
        done
    else
        stop_process "$program_pid"
    fi
    stop_process "$floor_pid"
    stop_process "$standin_pid"
fi

# ------------------------------------------------------ the decoding benchmark
decode="$logs/decode.txt"
: >"$decode"
for way in client thorough; do
    for entries in 50 5000 50000; do
        "$build/bench/tallivo-bench-decode" "$entries" "$decode_reps" "$way" >>"$decode"
    done
done

# ------------------------------------------- what the bench build holds besides
calist="$logs/calist.txt"
"$build/bench/tallivo-bench-calist" >"$calist"

# ------------------------------------------ what following costs the service
follow="$logs/follow.txt"
"$build/bench/tallivo-bench-follow" >"$follow"

# ------------------------------------------------------------ a long history
# The client against the stand-in (a child process on a port of its own, no
# proxy) serving BENCH_HISTORY_SIZES entries of earlier days, with validators
# and without; the hour at rest takes its requests from the follow benchmark.
history="$logs/history.txt"
read -r -a history_sizes <<<"${BENCH_HISTORY_SIZES:-50 5000 50000 200000}"
say "a long history: ${history_sizes[*]} entries"
"$build/bench/tallivo-bench-history" --standin "$standin" --follow "$follow" \
    --cycles "${BENCH_HISTORY_CYCLES:-5}" "${history_sizes[@]}" >"$history" 2>"$logs/history.err" ||
    fail "the history benchmark failed (see $logs/history.err)"

bash bench/table.sh "$results" "$decode" "$reps" "$calist" "$follow" "$history" | tee "$logs/table.md"
