#!/bin/sh
# Times `hbfile build`, `dump` and `check` on a generated handbook of 32,767 records, the
# most the browser can address. Each must finish in under 100 ms (the median of five runs,
# the process start included). Usage: bench/hbfile_bench.sh BUILD_DIR
set -eu

build_dir=${1:?usage: $0 BUILD_DIR}
tool="$build_dir/hbfile"
budget_ms=100
[ -x "$tool" ] || { echo "no $tool; build it first" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hbfile-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# Every record placed: pages of 20 lines with box drawing, accents and escapes, a page
# marker after each, and an end marker every fifth page.
awk 'BEGIN {
  print "@record 1"
  for (r = 1; r <= 32767; r++) {
    if (r % 105 == 0) print "SSS"
    else if (r % 21 == 0) print "PPP"
    else if (r % 7 == 0) printf "\\#%d ╔══╗ café \\x01 line %d%s\n", r, r, "     "
    else printf "Line %5d of the handbook: régime ░▒▓ \\\\ text to fill a record wide\n", r
  }
}' >"$work/source.txt"

now_ns() { date +%s%N; }

# The median of five wall-clock runs of the command, in milliseconds.
median_ms() {
  for _ in 1 2 3 4 5; do
    start=$(now_ns)
    "$@" >/dev/null 2>&1 || true
    end=$(now_ns)
    echo $(( (end - start) / 1000000 ))
  done | sort -n | sed -n 3p
}

"$tool" build --no-check "$work/source.txt" -o "$work/HBFILE.RND"
size=$(wc -c <"$work/HBFILE.RND")
if [ "$size" -ne $((32767 * 70)) ]; then
  echo "built $size bytes, expected $((32767 * 70))" >&2
  exit 1
fi

failed=0
report() {
  printf '%-7s %4d ms  (budget %d ms)\n' "$1" "$2" "$budget_ms"
  [ "$2" -lt "$budget_ms" ] || failed=1
}
report build "$(median_ms "$tool" build --no-check "$work/source.txt" -o "$work/out.RND")"
report dump "$(median_ms "$tool" dump "$work/HBFILE.RND" -o "$work/dump.txt")"
report check "$(median_ms "$tool" check "$work/HBFILE.RND")"

# The timing runs must also have done the work right.
cmp -s "$work/HBFILE.RND" "$work/out.RND" || { echo "build is not repeatable" >&2; exit 1; }
"$tool" build --no-check "$work/dump.txt" -o "$work/again.RND"
cmp -s "$work/HBFILE.RND" "$work/again.RND" || { echo "dump then build differs" >&2; exit 1; }
exit "$failed"
