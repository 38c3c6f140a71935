#!/usr/bin/env bash
# Runs every fuzz target for a bounded time from its seed corpus.
#   fuzz/run_fuzzers.sh BUILD_DIR [SECONDS_PER_TARGET] [WORK_DIR]
# BUILD_DIR is a build configured with CC=clang CXX=clang++ and
# -DBBS_BUILD_FUZZERS=ON and built. Each target starts from fuzz/corpus/<name>
# (written by fuzz/make_corpus.py) plus what earlier runs left in
# WORK_DIR/<name>, and runs SECONDS_PER_TARGET (30 by default) in one
# process. Prints each target's executions; a finding (a broken property,
# a sanitizer report, a crash) stops the script with the target's status and
# leaves the input that caused it in WORK_DIR.
set -euo pipefail
build=$1
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
work=${3:-$(mktemp -d)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=0}

# Per target: the longest input, and whether leaks are checked (only the
# reader allocates per input; elsewhere the check only costs time).
flags_for() {
  case $1 in
    text_reader) echo "-max_len=512" ;;
    user_index) echo "-max_len=512 -detect_leaks=0" ;;
    journal) echo "-max_len=8192 -detect_leaks=0" ;;
    *) echo "-max_len=1024 -detect_leaks=0" ;;
  esac
}

for target in text_stream text_reader user_index message_headers whos_online host_path config journal; do
  program="$build/fuzz/${target}_fuzz"
  mkdir -p "$work/$target"
  log="$work/$target.log"
  # shellcheck disable=SC2046
  if ! "$program" $(flags_for "$target") -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/$target-" "$work/$target" "$here/corpus/$target" >"$log" 2>&1; then
    echo "fuzz $target: FINDING (see $log)"
    grep -E 'property does not hold|ERROR|SUMMARY' "$log" | head -5
    exit 1
  fi
  echo "fuzz $target: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$') executions"
done
