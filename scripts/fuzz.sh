#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`: clang-19 with AddressSanitizer and
# UBSan) and runs each for a bounded time, starting from its seed corpus in
# fuzz/corpus. New inputs go to a scratch folder, never into the repository.
#   bash scripts/fuzz.sh                # 60 s per target
#   FUZZ_SECONDS=3600 bash scripts/fuzz.sh records-fuzzer
# A crash stops the run with the fuzzer's report; the input that caused it is
# kept in build/fuzz/crashes/ (make it a regression test).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

seconds="${FUZZ_SECONDS:-60}"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(records-fuzzer entries-fuzzer instant-fuzzer endpoint-path-fuzzer color-fuzzer)
crashes="build/fuzz/crashes"
mkdir -p "$crashes"

for target in "${targets[@]}"; do
    case "$target" in
        records-fuzzer) seeds=fuzz/corpus/records ;;
        entries-fuzzer) seeds=fuzz/corpus/entries ;;
        instant-fuzzer) seeds=fuzz/corpus/instant ;;
        endpoint-path-fuzzer) seeds=fuzz/corpus/endpoint ;;
        color-fuzzer) seeds=fuzz/corpus/color ;;
        *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
    esac
    scratch="$(mktemp -d)"
    echo "== $target: ${seconds} s"
    status=0
    QT_QPA_PLATFORM=offscreen "build/fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$crashes/$target-" "$scratch" "$seeds" 2>&1 | grep -E "^(#[0-9]+ +DONE|stat::|==|SUMMARY|Done)" || status=${PIPESTATUS[0]}
    rm -rf "$scratch"
    if [ "$status" -ne 0 ]; then
        echo "$target failed; inputs in $crashes" >&2
        exit "$status"
    fi
done
