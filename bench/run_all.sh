#!/usr/bin/env bash
# Runs every benchmark of bench/ with the baseline it is measured against in the same run,
# prints one table (figure, value, baseline, ratio, goal, met) and draws a plot with gnuplot.
#
#   bench/run_all.sh [--save] [build dir, default build/ci]   (as root: the load generators take
#                                                              network namespaces of their own)
# The raw outputs, the table and the plot go to a fresh temporary directory, named at the end;
# with --save they go to bench/results/ (table.md, plot.svg, raw/), the copy docs/performance.md shows.
set -euo pipefail
cd "$(dirname "$0")/.."
SAVE=0
if [ "${1:-}" = "--save" ]; then SAVE=1; shift; fi
BUILD=${1:-build/ci}
if [ $SAVE = 1 ]; then OUT=bench/results; else OUT=$(mktemp -d /tmp/sdds-bench-XXXXXX); fi
RAW=$OUT/raw
mkdir -p "$RAW"

echo "coding kernels..." >&2
"$BUILD/bench/coding_bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=csv >"$RAW/coding.csv" 2>/dev/null
echo "key look-ups..." >&2
"$BUILD/bench/store_bench" --benchmark_filter='FindByKey' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv >"$RAW/store.csv" 2>/dev/null
# Update rate and latency against senders; eight senders three times (their median is the
# figure of the table).
: >"$RAW/load.txt"
for senders in 1 2 4 8 8 8; do
  echo "update load, $senders senders..." >&2
  "$BUILD/bench/update_load" --seconds 3 --senders "$senders" >"$RAW/load_$senders.txt"
  cat "$RAW/load_$senders.txt" >>"$RAW/load.txt"
done

# Inserts and look-ups at a data bucket with its parity bucket, 4 sockets x 8 in flight.
echo "data bucket load..." >&2
"$BUILD/bench/data_bucket_load" --seconds 3 --records 1000 >"$RAW/data_bucket.txt"
# A whole file: bulk inserts through the real client at levels 0-2, the rebuild of a bucket.
echo "whole file..." >&2
"$BUILD/bench/file_load" --dir "${TMPDIR:-/tmp}/sdds-run-all-file" >"$RAW/file_load.txt" 2>/dev/null
# The peer an in-memory keyed store's user would pick, at the client's concurrency (5).
redis=""
if command -v redis-benchmark >/dev/null && command -v redis-server >/dev/null; then
  echo "redis SET..." >&2
  redis-server --port 6399 --save "" --appendonly no --daemonize no >/dev/null 2>&1 &
  rpid=$!
  for _ in $(seq 50); do redis-benchmark -p 6399 -n 1 -t ping -q >/dev/null 2>&1 && break; sleep 0.1; done
  redis=$(redis-benchmark -p 6399 -t set -d 100 -c 5 -n 200000 -q 2>/dev/null | awk '/SET/ { print $2 }')
  kill "$rpid"
else
  echo "redis-benchmark not installed: its row is skipped" >&2
fi

# Median real time (ns) of a Google Benchmark entry.
ns() { awk -F, -v n="\"$2_median\"" '$1 == n { printf "%.1f", $3 }' "$1"; }
# "rate p50" of one server's line in a load output.
load() {
  awk -v who="$2" 'index($0, who) == 1 {
    for (i = 1; i <= NF; i++) { if ($i == "updates/s") r = $(i - 1); if ($i == "p50") p = $(i + 1) }
    print r, p }' "$1"
}
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
# "rate p50" of a data bucket load line.
dbl() { awk -v who="$1" 'index($0, who) == 1 { for (i = 1; i <= NF; i++) if ($i == "req/s") print $(i - 1) }' "$RAW/data_bucket.txt" | head -1; }
# A "result NAME VALUE" figure of file_load.
fig() { awk -v n="$1" '$1 == "result" && $2 == n { print $3; exit }' "$RAW/file_load.txt"; }
# "yes" when value op goal holds.
met() { awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN { if (a == "" || a == "-") print "-"; else if ((op == ">=" && a + 0 >= b) || (op == "<=" && a + 0 <= b)) print "yes"; else print "no" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) print "-"; else if (a / b < 0.01) printf "%.1e", a / b; else printf "%.2f", a / b }'; }

C=$RAW/coding.csv S=$RAW/store.csv
xor=$(ns "$C" BM_Xor100Baseline)
best=$(ns "$C" BM_GfMulAddField/level:1)
portable=$(ns "$C" BM_GfMulAddFieldPath/path:0)
ssse3=$(ns "$C" BM_GfMulAddFieldPath/path:1)
avx2=$(ns "$C" BM_GfMulAddFieldPath/path:2)
logloop=$(ns "$C" BM_GfMulAddFieldLog)
gf8=$(ns "$C" BM_Gf8VectMad100)
dec_plan=$(ns "$C" BM_DecodeFieldPlanned)
dec_log=$(ns "$C" BM_DecodeFieldApply)
rec_plan=$(ns "$C" BM_DecodeRecordPlanned)
rec_log=$(ns "$C" BM_DecodeRecord)
key1k=$(ns "$S" BM_FindByKey/1000/0)
key1m=$(ns "$S" BM_FindByKey/1000000/0)
scan1m=$(ns "$S" BM_FindByKeyScan/1000000/0)

pb_rates=() pb_p50s=() q_rates=() q_p50s=()
# The three eight-sender runs are the last three blocks of load.txt.
mapfile -t pbs < <(load "$RAW/load.txt" "parity bucket" | tail -3)
mapfile -t qs < <(load "$RAW/load.txt" "echo, five-worker queue" | tail -3)
for i in 0 1 2; do
  pb_rates+=("${pbs[$i]% *}"); pb_p50s+=("${pbs[$i]#* }")
  q_rates+=("${qs[$i]% *}"); q_p50s+=("${qs[$i]#* }")
done
rate_ratios=() p50_ratios=()
for i in 0 1 2; do
  rate_ratios+=("$(ratio "${pb_rates[$i]}" "${q_rates[$i]}")")
  p50_ratios+=("$(ratio "${pb_p50s[$i]}" "${q_p50s[$i]}")")
done
pb_rate=$(median3 "${pb_rates[@]}") q_rate=$(median3 "${q_rates[@]}")
pb_p50=$(median3 "${pb_p50s[@]}") q_p50=$(median3 "${q_p50s[@]}")
bare_rates=()
mapfile -t bares < <(load "$RAW/load.txt" "echo, on its receive thread" | tail -3)
for i in 0 1 2; do bare_rates+=("${bares[$i]% *}"); done
bare_rate=$(median3 "${bare_rates[@]}")

db_echo_ins=$(dbl "echo, insert round trip") db_echo_look=$(dbl "echo, look-up round trip")
db_ins=$(dbl "data bucket + PB level 1, inserts") db_look=$(dbl "data bucket + PB level 1, look-ups")
file_echo=$(fig echo_credit5_per_s)

{
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'); multiply-add path in use: $(awk -F, '$1 ~ /GfMulAddField\/level:1_median/ { gsub(/"/, "", $8); print $8 }' "$C")"
  echo
  echo "| figure | value | baseline (same run) | baseline value | ratio | goal | met |"
  echo "|---|---|---|---|---|---|---|"
  echo "| \`GfMulAddField\`, level 1, 100-byte field | $best ns | GF(2^8) vector multiply-add of 100 bytes (libisal) | ${gf8:--} ns | $(ratio "$best" "$gf8") | ≤ 1 | $(met "$(ratio "$best" "$gf8")" "<=" 1) |"
  echo "| \`GfMulAddField\`, level 1, portable path | $portable ns | log and antilog loop | $logloop ns | $(ratio "$portable" "$logloop") | — | - |"
  echo "| \`GfMulAddField\`, level 1, SSSE3 path | $ssse3 ns | log and antilog loop | $logloop ns | $(ratio "$ssse3" "$logloop") | — | - |"
  echo "| \`GfMulAddField\`, level 1, AVX2 path | $avx2 ns | log and antilog loop | $logloop ns | $(ratio "$avx2" "$logloop") | — | - |"
  echo "| \`GfMulAddField\`, level 1 | $best ns | XOR of 100 bytes | $xor ns | $(ratio "$best" "$xor") | — | - |"
  echo "| decode one record from four sources, plan made | $dec_plan ns | \`DecodeField\` (log method) | $dec_log ns | $(ratio "$dec_plan" "$dec_log") | < 150 ns | $(met "$dec_plan" "<=" 150) |"
  echo "| decode one record with its inversion and plan | $rec_plan ns | inversion, logs and \`DecodeField\` | $rec_log ns | $(ratio "$rec_plan" "$rec_log") | — | - |"
  echo "| \`FindByKey\`, 1,000,000 records | $key1m ns | \`FindByKey\`, 1,000 records | $key1k ns | $(ratio "$key1m" "$key1k") | ≤ 10 | $(met "$(ratio "$key1m" "$key1k")" "<=" 10) |"
  echo "| \`FindByKey\`, 1,000,000 records | $key1m ns | scan of the slots, 1,000,000 records | $scan1m ns | $(ratio "$key1m" "$scan1m") | — | - |"
  echo "| delta updates with ack, 8 senders (median of 3) | $pb_rate /s | five-worker queue echo | $q_rate /s | $(ratio "$pb_rate" "$q_rate") (runs: ${rate_ratios[*]}) | — | - |"
  echo "| delta updates with ack, 8 senders (median of 3) | $pb_rate /s | bare echo on its receive thread | $bare_rate /s | $(ratio "$pb_rate" "$bare_rate") | ≥ 0.8 | $(met "$(ratio "$pb_rate" "$bare_rate")" ">=" 0.8) |"
  echo "| p50 of those updates | $pb_p50 µs | p50 of the echo | $q_p50 µs | $(ratio "$pb_p50" "$q_p50") (runs: ${p50_ratios[*]}) | ≤ 1.3 | $(met "$(ratio "$pb_p50" "$q_p50")" "<=" 1.3) |"
  echo "| data bucket inserts with parity (level 1), 4 sockets × 8 in flight | $db_ins /s | bare UDP echo, same load | $db_echo_ins /s | $(ratio "$db_ins" "$db_echo_ins") | ≥ 0.6 | $(met "$(ratio "$db_ins" "$db_echo_ins")" ">=" 0.6) |"
  echo "| data bucket look-ups (level 1), same | $db_look /s | bare UDP echo, same load | $db_echo_look /s | $(ratio "$db_look" "$db_echo_look") | ≥ 0.9 | $(met "$(ratio "$db_look" "$db_echo_look")" ">=" 0.9) |"
  for level in 0 1 2; do
    r=$(fig insert_level${level}_per_s)
    echo "| bulk inserts through the client, 8 buckets, level $level | $r /s | bare UDP echo, credit 5 | $file_echo /s | $(ratio "$r" "$file_echo") | ≥ 0.5 | $(met "$(ratio "$r" "$file_echo")" ">=" 0.5) |"
  done
  if [ -n "$redis" ]; then
    r=$(fig insert_level1_per_s)
    echo "| bulk inserts through the client, level 1 | $r /s | redis-benchmark SET, 100 bytes, 5 clients | $redis /s | $(ratio "$r" "$redis") | ≥ 1 | $(met "$(ratio "$r" "$redis")" ">=" 1) |"
  fi
  for n in 10000 100000; do
    echo "| rebuild of a $n-record bucket: order to its report (98) | $(fig rebuild_order_to_report_${n}_ms) ms | death to file healed | $(fig rebuilt_${n}_ms) ms | $(ratio "$(fig rebuild_order_to_report_${n}_ms)" "$(fig rebuilt_${n}_ms)") | — | - |"
  done
} | tee "$OUT/table.md"

# Plot data.
: >"$RAW/load.dat"
for senders in 1 2 4; do
  read -r pr pp < <(load "$RAW/load_$senders.txt" "parity bucket")
  read -r qr qp < <(load "$RAW/load_$senders.txt" "echo, five-worker queue")
  echo "$senders $pr $pp $qr $qp" >>"$RAW/load.dat"
done
echo "8 $pb_rate $pb_p50 $q_rate $q_p50" >>"$RAW/load.dat"
{
  echo "\"XOR\" $xor"
  echo "\"log\" $logloop"
  echo "\"portable\" $portable"
  echo "\"SSSE3\" $ssse3"
  echo "\"AVX2\" $avx2"
  if [ -n "$gf8" ]; then echo "\"GF8 lib\" $gf8"; fi
  echo "\"dec. log\" $dec_log"
  echo "\"dec. plan\" $dec_plan"
} >"$RAW/coding.dat"
: >"$RAW/lookup.dat"
for n in 1000 10000 100000 1000000; do
  echo "$n $(ns "$S" BM_FindByKey/$n/0) $(ns "$S" BM_FindByKeyScan/$n/0)" >>"$RAW/lookup.dat"
done

gnuplot <<GP
set terminal svg size 1500,460 font "sans,12" background rgb "white"
set output "$OUT/plot.svg"
set multiplot layout 1,3
set title "delta updates with acknowledgement"
set xlabel "senders"
set ylabel "updates/s"
set y2label "p50 (µs)"
set ytics nomirror
set y2tics
set key outside bottom center horizontal
set xtics (1, 2, 4, 8)
plot "$RAW/load.dat" using 1:2 with linespoints title "parity bucket, rate", \
     "" using 1:4 with linespoints title "queued echo, rate", \
     "" using 1:3 axes x1y2 with linespoints dashtype 2 title "parity bucket, p50", \
     "" using 1:5 axes x1y2 with linespoints dashtype 2 title "queued echo, p50"
unset y2label
unset y2tics
set ytics mirror
set title "coding, ns per 100-byte field"
set xlabel ""
set ylabel "ns"
set style fill solid 0.6
set boxwidth 0.6
set xtics font ",10"
unset key
plot "$RAW/coding.dat" using 0:2:xtic(1) with boxes
set title "FindByKey against store size"
set xlabel "records"
set ylabel "ns per look-up"
set logscale xy
set format y "%.0f"
set xtics font ",12"
set xtics ("1k" 1000, "10k" 10000, "100k" 100000, "1M" 1000000)
set key top left
plot "$RAW/lookup.dat" using 1:2 with linespoints title "key index", \
     "" using 1:3 with linespoints title "scan of the slots"
unset multiplot
GP
echo "table and plot: $OUT/table.md $OUT/plot.svg" >&2
