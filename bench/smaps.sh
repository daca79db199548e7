#!/usr/bin/env bash
# Resident memory by mapping, from a copy of /proc/<pid>/smaps that the
# harness keeps (rest-program-N.smaps, rest-floor-N.smaps): one line per
# library (all its mappings together), the heap, thread stacks and other
# anonymous memory, largest first, in KiB, with Rss and Pss.
#   bash bench/smaps.sh build/bench/bench-logs/rest-program-1.smaps
set -euo pipefail
awk '
    /^[0-9a-f]+-[0-9a-f]+ / {
        name = (NF >= 6) ? $6 : "[anonymous]"
        sub(/.*\//, "", name)
        next
    }
    $1 == "Rss:" { rss[name] += $2; total_rss += $2 }
    $1 == "Pss:" { pss[name] += $2; total_pss += $2 }
    END {
        for (n in rss) if (rss[n] > 0) printf "%8d %8d  %s\n", rss[n], pss[n], n
        printf "%8d %8d  %s\n", total_rss, total_pss, "(total)"
    }' "$1" | sort -rn
