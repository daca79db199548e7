#!/usr/bin/env bash
# Turns the harness's raw figures into the Markdown tables of bench/README.md:
#   bash bench/table.sh RESULTS.tsv DECODE.txt REPETITIONS [CALIST.txt [FOLLOW.txt [HISTORY.txt]]]
# RESULTS.tsv holds "repetition metric program floor" per line ("-" where
# there is no floor); DECODE.txt the decoding benchmark's lines; CALIST.txt
# (runs without it leave it out) those of the CA list's cost; FOLLOW.txt those
# of following the service; HISTORY.txt those of the long history's benchmark.
set -euo pipefail
results="$1"
decode="$2"
reps="$3"
calist="${4:-}"
follow="${5:-}"
history="${6:-}"

echo "Date: $(date -u +%Y-%m-%d), machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)," \
    "$(. /etc/os-release && echo "$PRETTY_NAME"), RTT ${BENCH_RTT_MS:-20} ms;" \
    "$reps repetition(s): median (min–max)."
echo
awk -F'\t' -v reps="$reps" '
    function sorted(list, out,    n, i, j, v) {
        n = split(list, out, " ")
        for (i = 2; i <= n; ++i) {
            v = out[i]
            for (j = i - 1; j >= 1 && out[j] + 0 > v + 0; --j) out[j + 1] = out[j]
            out[j + 1] = v
        }
        return n
    }
    function median(list,    v, n) {
        n = sorted(list, v)
        if (n == 0) return ""
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    function cell(list,    v, n, m) {
        n = sorted(list, v)
        if (n == 0) return "—"
        m = median(list)
        if (n == 1 || v[1] == v[n]) return fmt(m)
        return fmt(m) " (" fmt(v[1]) "–" fmt(v[n]) ")"
    }
    function fmt(x) {
        if (x !~ /\./ && x + 0 == int(x + 0)) return sprintf("%d", x)
        if (x + 0 >= 100) return sprintf("%.0f", x)
        if (x + 0 >= 10) return sprintf("%.1f", x)
        return sprintf("%.2f", x)
    }
    {
        program[$2] = program[$2] " " $3
        if ($4 != "-") floor[$2] = floor[$2] " " $4
    }
    END {
        label["cpu_rest"] = "CPU at rest, timer running, panel closed (ms CPU per s)"
        label["rss_rest"] = "Resident memory at rest, VmRSS (MiB)"
        label["startup"] = "Start-up, exec → item registered with the watcher (ms)"
        label["signals"] = "D-Bus signals per second at rest, timer running"
        label["cpu_open"] = "CPU with the panel open, timer running (ms CPU per s)"
        label["keyring"] = "D-Bus messages with the keyring per load cycle"
        label["cycle"] = "Load cycle with the panel open (RTTs)"
        label["first_open"] = "First open, ShowPanel → last reply of the first cycle (RTTs)"
        label["cpu_big"] = "CPU per load cycle with 5,000 entries (ms)"
        label["rss_big"] = "VmRSS after 5,000-entry cycles, panel closed again (MiB; floor: before them)"
        label["tls"] = "TLS handshakes per 20 cycles"
        label["requests_rest"] = "Requests per hour at rest, panel closed (background cycle)"
        label["cpu_rest_minute"] = "CPU per minute at rest, background cycle included (ms)"
        label["command_status"] = "tallivo-menu status with the program running, wall time (ms)"
        label["command_toggle"] = "tallivo-menu toggle with the program running, wall time (ms)"
        label["instructions_rest"] = "Instructions at rest, all threads, user space (thousands per s; BENCH_PROFILE_REST=instructions)"
        soak = median(program["soak_cycles"])
        label["soak_rss_warm"] = "Soak: VmRSS after the warm-up, panel open, timer running (MiB)"
        label["soak_rss_end"] = "Soak: VmRSS after " soak " more cycles (MiB)"
        label["soak_growth"] = "Soak: VmRSS growth over " soak " cycles after the warm-up (kB per 1,000 cycles)"
        label["soak_growth_anon"] = "Soak: anonymous resident memory (RssAnon) growth, same cycles (kB per 1,000 cycles)"
        label["soak_growth_keyring"] = "Soak: VmRSS growth of the keyring daemon, same cycles (kB per 1,000 cycles)"
        # A growth near nothing makes no ratio worth reading.
        noratio["soak_growth"] = 1
        split("cpu_rest cpu_rest_minute requests_rest rss_rest startup signals cpu_open keyring cycle first_open cpu_big rss_big tls command_status command_toggle instructions_rest soak_rss_warm soak_rss_end soak_growth soak_growth_anon soak_growth_keyring",
            order, " ")
        print "| figure | program | floor | program / floor |"
        print "|---|---|---|---|"
        for (i = 1; i in order; ++i) {
            m = order[i]
            if (program[m] == "") continue # a figure only some runs take
            ratio = "—"
            if (floor[m] != "" && median(floor[m]) + 0 != 0 && !(m in noratio))
                ratio = sprintf("%.2f", median(program[m]) / median(floor[m]))
            printf "| %s | %s | %s | %s |\n", label[m], cell(program[m]), cell(floor[m]), ratio
        }
    }' "$results"
echo
echo "| read | decoding a list of entries | reply (MB) | time per list (ms, median) | min–max (ms) | peak memory, VmHWM (MiB) | VmHWM before decoding (MiB) | records kept resident (MiB) | of which allocated to them (MiB) |"
echo "|---|---|---|---|---|---|---|---|---|"
awk '{
    delete v
    for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
    held = ("held_kb" in v) ? sprintf("%.1f", v["held_kb"] / 1024) : "—"
    live = ("live_kb" in v) ? sprintf("%.1f", v["live_kb"] / 1024) : "—"
    way = ("way" in v) ? v["way"] : "records"
    printf "| %s | %s | %.2f | %.3f | %.3f–%.3f | %.1f | %.1f | %s | %s |\n", way, v["entries"], v["bytes"] / 1e6,
        v["median_ms"], v["min_ms"], v["max_ms"], v["hwm_kb"] / 1024, v["hwm_before_kb"] / 1024, held, live
}' "$decode"
if [ -n "$calist" ] && [ -s "$calist" ]; then
    echo
    echo "| held by builds that trust an extra CA (bench, tests), not by a released one | certificates | resident before (MiB) | resident with the list (MiB) | difference (MiB) | parse (ms) |"
    echo "|---|---|---|---|---|---|"
    awk '{
        delete v
        for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
        printf "| the system CA list | %s | %.1f | %.1f | %.1f | %.0f |\n", v["certificates"], v["rss_before_kb"] / 1024,
            v["rss_kb"] / 1024, (v["rss_kb"] - v["rss_before_kb"]) / 1024, v["parse_ms"]
    }' "$calist"
fi
if [ -n "$follow" ] && [ -s "$follow" ]; then
    echo
    echo "| the closed panel following the service | requests | of which user | projects | entries |"
    echo "|---|---|---|---|---|"
    awk '{
        delete v
        for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
        if (v["scenario"] == "outage")
            printf "| during a %s-minute outage, a timer running (attempts) | %s | | | |\n", v["minutes"], v["attempts"]
        else
            printf "| an hour at rest, %s | %s | %s | %s | %s |\n", (v["scenario"] == "running" ? "a timer running" : "no timer running"),
                v["requests"], v["user"], v["projects"], v["entries"]
    }' "$follow"
fi
if [ -n "$history" ] && [ -s "$history" ]; then
    echo
    echo "| the history (tallivo-bench-history) | CPU per cycle (ms) | Qt's network thread (ms) | the client's thread (ms) | other threads (ms) | peak memory, VmHWM (MiB) | VmRSS 5 s after (MiB) | bytes per cycle, down + up |"
    echo "|---|---|---|---|---|---|---|---|"
    awk '
        # "key=value" fields; error= and text= run to the end of the line.
        function parse(line,    n, i, field, at) {
            delete v
            if ((at = index(line, " error=")) > 0) { v["error"] = substr(line, at + 7); line = substr(line, 1, at - 1) }
            if ((at = index(line, " text=")) > 0) { v["error"] = substr(line, at + 6); line = substr(line, 1, at - 1) }
            n = split(line, fields, " ")
            for (i = 1; i <= n; ++i) {
                at = index(fields[i], "=")
                if (at > 0) v[substr(fields[i], 1, at - 1)] = substr(fields[i], at + 1)
            }
        }
        function thousands(x,    s, sign) {
            s = sprintf("%.0f", x); sign = ""
            if (s ~ /^-/) { sign = "-"; s = substr(s, 2) }
            while (s ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9]([,]|$)/, ",&", s)
            return sign s
        }
        function bytes(x) {
            x += 0
            if (x >= 1e6) return sprintf("%.1f MB", x / 1e6)
            if (x >= 1e4) return sprintf("%.1f kB", x / 1e3)
            return thousands(x) " B"
        }
        function ms(x) { x += 0; return x >= 10 ? sprintf("%.0f", x) : sprintf("%.2f", x) }
        # CPU and its split from the fields named prefix "cpu_ms" and prefix "thread.*".
        function cpu_cells(prefix,    key, network, client, other) {
            network = 0; client = 0; other = 0
            for (key in v) {
                if (index(key, prefix "thread.") != 1) continue
                if (key == prefix "thread.QNetworkAccessM") network += v[key]
                else if (key == prefix "thread.TallivoService") client += v[key]
                else other += v[key]
            }
            return sprintf("%s | %s | %s | %s", ms(v[prefix "cpu_ms"]), ms(network), ms(client), ms(other))
        }
        {
            parse($0)
            if (v["kind"] == "size") {
                label = thousands(v["entries"]) " entries of earlier days, without validators"
                if (v["ok"] + 0 == 0)
                    printf "| %s | fails: %s | | | | | | |\n", label, v["error"]
                else
                    printf "| %s%s | %s | %.1f | %.1f | %s + %s |\n", label,
                        (v["ok"] < v["cycles"] ? " (" v["ok"] " of " v["cycles"] " cycles right: " v["error"] ")" : ""),
                        cpu_cells(""), v["hwm_kb"] / 1024, v["rss_after_kb"] / 1024, bytes(v["down_bytes"]), bytes(v["up_bytes"])
            } else if (v["kind"] == "validated") {
                label = thousands(v["entries"]) " entries, the stand-in sending validators"
                if (v["first_ok"] + 0 == 0)
                    printf "| %s: first read | fails: %s | | | | | | |\n", label, v["error"]
                else
                    printf "| %s: first read | %s | — | — | — | — | — | %s + %s |\n", label, ms(v["first_cpu_ms"]),
                        bytes(v["first_down_bytes"]), bytes(v["first_up_bytes"])
                if (v["quiet_ok"] + 0 > 0)
                    printf "| %s: each quiet read after it (median of %s) | %s | %.1f | — | %s + %s |\n", label, v["quiet_cycles"],
                        cpu_cells("quiet_"), v["quiet_hwm_kb"] / 1024, bytes(v["quiet_down_bytes"]), bytes(v["quiet_up_bytes"])
            } else if (v["kind"] == "handshake") {
                handshake = v["down_bytes"] + v["up_bytes"]
            } else if (v["kind"] == "rest") {
                rest[++rests] = sprintf("| bytes an hour at rest, a timer running, %s entries, validators %s (%s looks at the entries, %s at the user, %s at the projects) | — | — | — | — | — | — | %s; %s with a new connection each look |",
                    thousands(v["entries"]), v["validators"], v["looks"], v["user"], v["projects"],
                    bytes(v["bytes_per_hour"]), bytes(v["bytes_per_hour_new_connections"]))
            } else if (v["kind"] == "error" && v["cycle"] == "") {
                printf "| %s entries | fails: %s | | | | | | |\n", thousands(v["entries"]), v["error"]
            }
        }
        END {
            for (i = 1; i <= rests; ++i) print rest[i]
            if (handshake) printf "| a new connection: TCP and TLS handshakes | — | — | — | — | — | — | %s |\n", bytes(handshake)
        }' "$history"
fi
