#!/usr/bin/env bash
# Runs every benchmark of bench/ with the baseline it is measured against in the same run,
# prints one table (figure, value, baseline, ratio, goal, met) and draws a plot with gnuplot.
#
#   bench/run_all.sh [--quick] [--save] [build dir, default build/ci]
#                                (as root: the load generators take network namespaces of their own)
#   bench/run_all.sh --from DIR  (the table and the plot again from the raw outputs of DIR/raw)
#
# --quick: smaller files and fewer repetitions, a few minutes in all (the figures of the README
# come from the full run, about a quarter of an hour). The raw outputs, the table and the plot go
# to a fresh temporary directory, named at the end; with --save they go to bench/results/
# (table.md, plot.svg, raw/), the copy docs/performance.md shows. The Redis rows need
# redis-server and redis-benchmark (skipped with a line otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
SAVE=0 QUICK=0 BUILD=build/ci FROM=""
while [ $# -gt 0 ]; do
  case $1 in
    --save) SAVE=1 ;;
    --quick) QUICK=1 ;;
    --from) FROM=${2:?--from DIR}; shift ;;
    -h | --help) sed -n '2,13p' "$0"; exit 0 ;;
    *) BUILD=$1 ;;
  esac
  shift
done
B=$BUILD/bench
command -v gnuplot >/dev/null || { echo "run_all: gnuplot is not installed (Debian's gnuplot-nox)" >&2; exit 1; }
if [ -n "$FROM" ]; then
  OUT=$FROM RAW=$FROM/raw
  [ -f "$RAW/mode.txt" ] || { echo "run_all: $RAW/mode.txt is missing: not the output of a run" >&2; exit 1; }
  QUICK=$(cat "$RAW/mode.txt")
else
  for g in coding_bench store_bench update_load data_bucket_load file_load aggregate_load tcp_stream_load \
    rebuild_load degraded_read_load creation_load; do
    [ -x "$B/$g" ] || { echo "run_all: $B/$g is not built (cmake --build --preset ci first)" >&2; exit 1; }
  done
  if [ $SAVE = 1 ]; then OUT=bench/results; rm -rf "$OUT/raw"; else OUT=$(mktemp -d /tmp/sdds-bench-XXXXXX); fi
  RAW=$OUT/raw
  mkdir -p "$RAW"
  # What the table's first line says of the run: kept beside the raw outputs for --from.
  echo $QUICK >"$RAW/mode.txt"
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')" >"$RAW/machine.txt"
  START=$(date +%s) LOAD0=$(cut -d' ' -f1 /proc/loadavg)
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/sdds-run-all-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# The sizes of a run. Full: the README's figures.
if [ "$QUICK" = 1 ]; then
  CODING_REPS=3 STORE_REPS=3 UPDATE_S=1 UPDATE_RUNS=1 DB_S=1
  FILE_RECORDS=5000 FILE_BIG=100000 AGG_RECORDS=10000 AGG_ROUNDS=1 REDIS_N=50000
  TCP_MB=512 REBUILD_RECORDS=200000 DEGRADED="--ranks 20000 --requests 300" CREATION="--records 20000 --runs 1"
else
  CODING_REPS=9 STORE_REPS=5 UPDATE_S=3 UPDATE_RUNS=3 DB_S=3
  FILE_RECORDS=10000 FILE_BIG=1000000 AGG_RECORDS=20000 AGG_ROUNDS=3 REDIS_N=200000
  TCP_MB=1024 REBUILD_RECORDS=1000000 DEGRADED="" CREATION=""
fi
if [ -z "$FROM" ]; then
# A generator that fails leaves its figures empty ("-" in the table); the run goes on.
run() {
  local name=$1 out=$2
  shift 2
  echo "$name..." >&2
  "$@" >"$out" 2>"$out.err" || echo "run_all: $name failed (exit $?): see $out.err" >&2
  [ -s "$out.err" ] || rm -f "$out.err"
}

run "coding kernels" "$RAW/coding.csv" "$B/coding_bench" --benchmark_repetitions=$CODING_REPS \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true --benchmark_format=csv
run "key look-ups" "$RAW/store.csv" "$B/store_bench" --benchmark_filter='FindByKey' \
  --benchmark_repetitions=$STORE_REPS --benchmark_report_aggregates_only=true --benchmark_format=csv
# Delta updates from eight senders, UPDATE_RUNS times; the median of the runs is the table's figure.
: >"$RAW/update.txt"
for i in $(seq $UPDATE_RUNS); do
  run "update load, 8 senders, run $i" "$RAW/update_$i.txt" "$B/update_load" --seconds $UPDATE_S --senders 8
  cat "$RAW/update_$i.txt" >>"$RAW/update.txt"
done
# Inserts and look-ups at a data bucket with its parity bucket, 4 sockets x 8 in flight.
run "data bucket load" "$RAW/data_bucket.txt" "$B/data_bucket_load" --seconds $DB_S --records 1000
# A whole file: bulk inserts through the real client at levels 0-2, the rebuild of a bucket.
run "whole file" "$RAW/file_load.txt" "$B/file_load" --only plain --records $FILE_RECORDS --big $FILE_BIG \
  --dir "$WORK/file"
run "aggregate inserts, 8 clients" "$RAW/aggregate.txt" "$B/aggregate_load" --clients 8 --buckets 8 --level 1 \
  --records $AGG_RECORDS --rounds $AGG_ROUNDS --dir "$WORK/aggregate"
run "loopback TCP stream" "$RAW/tcp_stream.txt" "$B/tcp_stream_load" --mb $TCP_MB --runs 3
run "synthetic rebuild" "$RAW/rebuild.txt" env REBUILD_DIR="$WORK" "$B/rebuild_load" --records $REBUILD_RECORDS
# shellcheck disable=SC2086  # the sizes are words
run "degraded reads" "$RAW/degraded.txt" "$B/degraded_read_load" $DEGRADED
# shellcheck disable=SC2086
run "parity creation" "$RAW/creation.txt" "$B/creation_load" $CREATION

# The peer an in-memory keyed store's user would pick: SET of 100 bytes at the client's
# concurrency (5) and at the aggregate's (8), in a network namespace of its own.
if command -v redis-benchmark >/dev/null && command -v redis-server >/dev/null && command -v redis-cli >/dev/null; then
  echo "redis SET..." >&2
  unshare --net bash -c '
    ip link set lo up
    redis-server --port 6399 --bind 127.0.0.1 --save "" --appendonly no --daemonize no >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 100); do redis-cli -p 6399 ping >/dev/null 2>&1 && break; sleep 0.05; done
    for c in 5 8; do echo "clients $c"; redis-benchmark -p 6399 -t set -d 100 -c $c -n '"$REDIS_N"' -q 2>/dev/null; done
    kill $pid' >"$RAW/redis.txt" 2>&1 || echo "run_all: redis-benchmark failed: see $RAW/redis.txt" >&2
else
  echo "run_all: redis-server, redis-benchmark or redis-cli is not installed: the Redis rows are skipped" >&2
fi
echo "load average $LOAD0 at the start, $(cut -d' ' -f1 /proc/loadavg) at the end; $((($(date +%s) - START + 30) / 60)) min" >"$RAW/run.txt"
fi

# ---- Reading the outputs ----
# redis-benchmark -q: "SET: 111234.56 requests per second, p50=..." after the "clients C" line.
redis() { [ -f "$RAW/redis.txt" ] && tr '\r' '\n' <"$RAW/redis.txt" | awk -v c="clients $1" '$0 == c { on = 1; next } /^clients / { on = 0 } on && /^SET: [0-9.]+ requests per second/ { print $2; exit }' || true; }
redis5=$(redis 5) redis8=$(redis 8)
# Median real time (ns) of a Google Benchmark entry.
# Every reader prints nothing when its output is missing (a generator that failed).
ns() { awk -F, -v n="\"$2_median\"" '$1 == n { printf "%.1f", $3 }' "$1" 2>/dev/null || true; }
# "rate p50" of each block's line of one server in a load output.
load() {
  awk -v who="$2" 'index($0, who) == 1 {
    for (i = 1; i <= NF; i++) { if ($i == "updates/s") r = $(i - 1); if ($i == "p50") p = $(i + 1) }
    print r, p }' "$1" 2>/dev/null || true
}
median() { printf '%s\n' "$@" | sort -g | awk 'NF { v[++n] = $1 } END { if (n) print v[int((n + 1) / 2)] }'; }
# The req/s of a data bucket load line.
dbl() { awk -v who="$1" 'index($0, who) == 1 { for (i = 1; i <= NF; i++) if ($i == "req/s") { print $(i - 1); exit } }' "$RAW/data_bucket.txt" 2>/dev/null || true; }
# A "result NAME VALUE" figure of a generator's output.
fig() { awk -v n="$2" '$1 == "result" && $2 == n { print $3; exit }' "$1" 2>/dev/null || true; }
# The first number after a text on the line that begins with (or holds) a label.
after() { awk -v l="$2" -v t="$3" 'index($0, l) { s = substr($0, index($0, l) + length(l)); s = substr(s, index(s, t) + length(t)); if (match(s, /[0-9.]+/)) { print substr(s, RSTART, RLENGTH); exit } }' "$1" 2>/dev/null || true; }
calc() { awk "BEGIN { printf \"%.6g\", $1 }" 2>/dev/null || true; }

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

# The update runs' blocks: their medians, and each run's ratios.
mapfile -t pbs < <(load "$RAW/update.txt" "parity bucket")
mapfile -t qs < <(load "$RAW/update.txt" "echo, five-worker queue")
mapfile -t bares < <(load "$RAW/update.txt" "echo, on its receive thread")
pb_rates=() pb_p50s=() q_rates=() q_p50s=() bare_rates=()
for i in "${!pbs[@]}"; do
  pb_rates+=("${pbs[$i]% *}") pb_p50s+=("${pbs[$i]#* }")
  q_rates+=("${qs[$i]% *}") q_p50s+=("${qs[$i]#* }") bare_rates+=("${bares[$i]% *}")
done
pb_rate=$(median "${pb_rates[@]}") q_rate=$(median "${q_rates[@]}") bare_rate=$(median "${bare_rates[@]}")
pb_p50=$(median "${pb_p50s[@]}") q_p50=$(median "${q_p50s[@]}")

db_echo_ins=$(dbl "echo, insert round trip") db_echo_look=$(dbl "echo, look-up round trip")
db_ins=$(dbl "data bucket + PB level 1, inserts") db_look=$(dbl "data bucket + PB level 1, look-ups")
db_one=$(after "$RAW/data_bucket.txt" "look-up at 1000 records, one by one" "p50")
db_echo_one=$(after "$RAW/data_bucket.txt" "echo, one look-up at a time" "p50")
F=$RAW/file_load.txt
# The bare echo runs before and after the inserts: their mean is the baseline.
file_echo=$(awk '$1 == "result" && $2 == "echo_credit5_per_s" { s += $3; n++ } END { if (n) printf "%.0f", s / n }' "$F" 2>/dev/null || true)
# shellcheck disable=SC2034  # read as ${!v} by level
ins0=$(fig "$F" insert_level0_per_s) ins1=$(fig "$F" insert_level1_per_s) ins2=$(fig "$F" insert_level2_per_s)
order_big=$(fig "$F" rebuild_order_to_report_${FILE_BIG}_ms) healed_big=$(fig "$F" rebuilt_${FILE_BIG}_ms)
A=$RAW/aggregate.txt
agg=$(fig "$A" clients_8_per_s) agg_one=$(fig "$A" one_client_per_s)
tcp=$(fig "$RAW/tcp_stream.txt" tcp_stream_MB_per_s)
# A rebuild's bandwidth: the 100-byte data fields it rebuilt per second (the text it sends is
# shorter or longer with the records' words; the fields are what a bucket holds).
file_mbs=""
[ -n "$order_big" ] && [ "$order_big" != "-1" ] && file_mbs=$(calc "$FILE_BIG * 100 / ($order_big / 1000) / 1e6")
syn_mbs=$(awk '/^rebuild, / { for (i = 3; i < NF; i++) if ($i == "of" && $(i + 1) == "data") { print $(i - 2); exit } }' "$RAW/rebuild.txt" 2>/dev/null || true)
syn_s=$(awk '/^report:/ { for (i = 1; i <= NF; i++) if ($i == "98:") print $(i + 1) / 1000 }' "$RAW/rebuild.txt" 2>/dev/null || true)
D=$RAW/degraded.txt
bare_p50=$(after "$D" "bare round trip, five-worker queue" "p50")
deg_p50=$(awk '/^degraded read 31 -> 52, ranks 0\.\.[0-9]+ / && !/ranks 0\.\.99 / { for (i = 1; i <= NF; i++) if ($i == "p50") { print $(i + 1); exit } }' "$D" 2>/dev/null || true)
Z=$RAW/creation.txt
creation_base=$(awk '/^baseline, whole buckets/ { for (i = 1; i <= NF; i++) if ($i == "mmap)") { print $(i + 2); exit } }' "$Z" 2>/dev/null || true)
creation=$(awk '/^creation, whole buckets/ { print $5; exit }' "$Z" 2>/dev/null || true)
creation_line=$(head -1 "$Z" 2>/dev/null | sed 's/ (.*//' || true)

# ---- The table ----
# "yes" when value op goal holds.
met() { awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN { if (a == "" || a == "-") print "-"; else if ((op == ">=" && a + 0 >= b) || (op == "<=" && a + 0 <= b)) print "yes"; else print "no" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b <= 0 || a < 0) print "-"; else if (a / b < 0.01) printf "%.1e", a / b; else printf "%.2f", a / b }'; }
# A number for reading: thousands grouped, at most one decimal below 100.
num() { awk -v v="$1" 'BEGIN { if (v == "" || v == "-1") { print "-"; exit } if (v + 0 >= 100) { s = sprintf("%.0f", v); o = ""; while (length(s) > 3) { o = "," substr(s, length(s) - 2) o; s = substr(s, 1, length(s) - 3) } print s o } else if (v + 0 >= 10) printf "%.1f\n", v; else printf "%.2f\n", v }'; }
# row FIGURE VALUE UNIT BASELINE BASEVALUE OP GOAL [ON] [NOTE] [PLOT]
#   The ratio is VALUE / BASEVALUE; the goal is OP GOAL on the ratio, or on the value when ON is
#   "value" (OP "" for no goal). NOTE follows the ratio; PLOT names the bar in the goal panel.
#   Each row also goes into rows.tsv, from which the goal panel is drawn.
: >"$RAW/rows.tsv"
row() {
  local f=$1 v=$2 u=$3 bn=$4 bv=$5 op=$6 goal=$7 on=${8:-ratio} note=${9:-} plot=${10:-}
  local r m g subject
  r=$(ratio "$v" "$bv")
  subject=$r
  [ "$on" = value ] && subject=$v
  if [ -n "$op" ]; then
    m=$(met "$subject" "$op" "$goal")
    g="${op/>=/≥} $goal"
    g=${g/<=/≤}
    [ "$on" = value ] && g="$g $u"
  else
    m=- g=—
  fi
  local vt bt="-"
  vt="$(num "$v") $u"
  [ -n "$bv" ] && bt="$(num "$bv") $u"
  [ "$bn" = "—" ] && bt="—"
  echo "| $f | $vt | $bn | $bt | $r${note:+ $note} | $g | $m |"
  if [ -n "$plot" ] && [ -n "$op" ]; then
    printf '%s\t%s\t%s\t%s\t%s\n' "$plot" "$subject" "$op" "$goal" "$m" >>"$RAW/rows.tsv"
  fi
}
{
  echo "$(cat "$RAW/machine.txt"); $(cat "$RAW/run.txt" 2>/dev/null || true); $([ "$QUICK" = 1 ] && echo "quick run" || echo "full run"); multiply-add path in use: $(awk -F, '$1 ~ /GfMulAddField\/level:1_median/ { gsub(/"/, "", $8); print $8 }' "$C" 2>/dev/null || true)"
  echo
  echo "| figure | value | baseline (same run) | baseline value | ratio | goal | met |"
  echo "|---|---|---|---|---|---|---|"
  for level in 0 1 2; do
    v=ins$level
    row "bulk inserts through the client, 8 buckets, level $level (\`file_load\`)" "${!v}" /s \
      "bare UDP echo, credit 5" "$file_echo" ">=" 0.5 ratio "" "bulk inserts, level $level / UDP echo"
  done
  if [ -n "$redis5" ]; then
    row "bulk inserts through the client, 8 buckets, level 1" "$ins1" /s "\`redis-benchmark -t set -d 100 -c 5\`" \
      "$redis5" ">=" 1 ratio "" "bulk inserts, level 1 / Redis SET, 5 clients"
    row "aggregate inserts, 8 clients, 8 buckets, level 1 (\`aggregate_load\`)" "$agg" /s \
      "\`redis-benchmark -t set -d 100 -c 8\`" "$redis8" ">=" 2 ratio "" "8 clients' inserts / Redis SET, 8 clients"
  fi
  row "aggregate inserts, 8 clients, 8 buckets, level 1 (\`aggregate_load\`)" "$agg" /s \
    "one of those clients alone, same file" "$agg_one" "" ""
  row "delta updates with ack, 8 senders (\`update_load\`, median of ${#pb_rates[@]})" "$pb_rate" /s \
    "bare echo on its receive thread" "$bare_rate" ">=" 0.8 ratio "" "delta updates / bare echo"
  row "delta updates with ack, 8 senders" "$pb_rate" /s "five-worker queue echo" "$q_rate" "" "" ratio
  row "p50 of those updates" "$pb_p50" µs "p50 of the five-worker queue echo" "$q_p50" "<=" 1.3 ratio "" \
    "delta update p50 / queued echo p50"
  row "data bucket inserts with parity (level 1), 4 sockets × 8 in flight (\`data_bucket_load\`)" "$db_ins" /s \
    "bare UDP echo, same load" "$db_echo_ins" ">=" 0.6 ratio "" "data bucket inserts / UDP echo"
  row "data bucket look-ups (level 1), same" "$db_look" /s "bare UDP echo, same load" "$db_echo_look" ">=" 0.9 ratio "" \
    "data bucket look-ups / UDP echo"
  row "data bucket look-up, one at a time, p50" "$db_one" µs "echo, one look-up at a time, p50" "$db_echo_one" "" ""
  row "rebuild of a $(num "$FILE_BIG")-record bucket in a file, order to report (98) (\`file_load --big\`)" \
    "$file_mbs" MB/s "loopback TCP, one stream (\`tcp_stream_load\`)" "$tcp" ">=" 0.25 ratio \
    "($(num "$order_big") ms)" "file rebuild / TCP stream"
  row "the same rebuild: death to file healed (alerted at once; the coordinator's check is 300 ms)" \
    "$healed_big" ms "—" "" "<=" 1300 value "" "file rebuild, death to healed (ms) / 1.3 s"
  row "synthetic rebuild, $(num "$REBUILD_RECORDS") records, level 2 (\`rebuild_load\`)" "$syn_mbs" MB/s \
    "loopback TCP, one stream" "$tcp" ">=" 0.25 ratio "(${syn_s:--} s)" "synthetic rebuild / TCP stream"
  row "degraded read p50 (\`degraded_read_load\`)" "$deg_p50" µs "bare round trip through the five-worker queue" \
    "$bare_p50" "<=" 3 ratio "" "degraded read p50 / queued round trip"
  row "parity creation, whole buckets, level 1 (\`creation_load\`)" "$creation" records/s \
    "the same bytes over loopback TCP into a mapped file" "$creation_base" ">=" 0.5 ratio "" "parity creation / TCP into a mapped file"
  row "\`GfMulAddField\`, level 1, 100-byte field" "$best" ns "GF(2^8) vector multiply-add of 100 bytes (libisal)" \
    "$gf8" "<=" 1 ratio "" "GF(2^{16}) multiply-add / GF(2^{8}) library"
  row "\`GfMulAddField\`, level 1, portable path" "$portable" ns "log and antilog loop" "$logloop" "" ""
  row "\`GfMulAddField\`, level 1, SSSE3 path" "$ssse3" ns "log and antilog loop" "$logloop" "" ""
  row "\`GfMulAddField\`, level 1, AVX2 path" "$avx2" ns "log and antilog loop" "$logloop" "" ""
  row "\`GfMulAddField\`, level 1" "$best" ns "XOR of 100 bytes" "$xor" "" ""
  row "decode one record from four sources, plan made" "$dec_plan" ns "\`DecodeField\` (log method)" "$dec_log" \
    "<=" 150 value "" "decode with plan / 150 ns"
  row "decode one record with its inversion and plan" "$rec_plan" ns "inversion, logs and \`DecodeField\`" "$rec_log" "" ""
  row "\`FindByKey\`, 1,000,000 records" "$key1m" ns "\`FindByKey\`, 1,000 records" "$key1k" "<=" 10 ratio "" \
    "FindByKey at 1M / at 1k"
  row "\`FindByKey\`, 1,000,000 records" "$key1m" ns "scan of the slots, 1,000,000 records" "$scan1m" "" ""
  echo
  echo "Delta update runs (rate to the queued echo; p50 to its p50): $(for i in "${!pb_rates[@]}"; do printf '%s/%s ' "$(ratio "${pb_rates[$i]}" "${q_rates[$i]}")" "$(ratio "${pb_p50s[$i]}" "${q_p50s[$i]}")"; done)"
  echo "Parity creation: ${creation_line:-no output}."
  echo "Measured by \`bench/run_all.sh$([ "$QUICK" = 1 ] && echo " --quick")\`."
} | tee "$OUT/table.md"

# ---- The plot ----
# Bar data: "label" value [second value] "text of the value" ...; empty figures are left out.
# si: a value in a short form for a label.
si() { awk -v v="$1" 'BEGIN { a = v < 0 ? -v : v; if (a >= 1e6) printf "%.2fM", v / 1e6; else if (a >= 1e4) printf "%.0fk", v / 1e3; else if (a >= 1e3) printf "%.1fk", v / 1e3; else if (a >= 100) printf "%.0f", v; else if (a >= 10) printf "%.1f", v; else printf "%.2f", v }'; }
# The goal panel: each goal's figure as a share of its goal (ratio / goal, or goal / ratio for an
# upper bound), so that every goal is the line at 1.
awk -F'\t' '$2 != "-" && $2 != "" {
  s = ($3 == ">=") ? $2 / $4 : ($2 > 0 ? $4 / $2 : 0)
  g = ($3 == ">=") ? "≥ " : "≤ "
  printf "\"%s\" %g \"%s (goal %s%s)\" %d\n", $1, s, $2, g, $4, $5 == "yes" ? 1 : 0
}' "$RAW/rows.tsv" >"$RAW/goals.dat"
# Rates: value and baseline, and the goal's rate when the goal is a share of the baseline (-1:
# none; a column of NaN would leave the whole row out of gnuplot's plot).
: >"$RAW/rates.dat"
rate() { [ -n "$2" ] && [ -n "$3" ] && [ "$2" != "-1" ] && printf '"%s" %s %s %s "%s" "%s" "%s"\n' "$1" "$2" "$3" "${4:--1}" "$(si "$2")" "$(si "$3")" "$5" >>"$RAW/rates.dat"; return 0; }
for level in 0 1 2; do v=ins$level; rate "bulk inserts, level $level" "${!v}" "$file_echo" "$(calc "$file_echo * 0.5")" "UDP echo, credit 5"; done
[ -n "$redis5" ] && rate "bulk inserts, level 1 (Redis)" "$ins1" "$redis5" "$redis5" "Redis SET, 5 clients"
[ -n "$redis8" ] && rate "8 clients, level 1 (Redis)" "$agg" "$redis8" "$(calc "$redis8 * 2")" "Redis SET, 8 clients"
rate "8 clients, level 1" "$agg" "$agg_one" "" "one client alone"
rate "delta updates" "$pb_rate" "$bare_rate" "$(calc "$bare_rate * 0.8")" "bare echo"
rate "data bucket inserts" "$db_ins" "$db_echo_ins" "$(calc "$db_echo_ins * 0.6")" "UDP echo"
rate "data bucket look-ups" "$db_look" "$db_echo_look" "$(calc "$db_echo_look * 0.9")" "UDP echo"
rate "parity creation (records/s)" "$creation" "$creation_base" "$(calc "$creation_base * 0.5")" "TCP into mmap"
# Latencies (µs).
: >"$RAW/latency.dat"
latency() { [ -n "$2" ] && [ -n "$3" ] && printf '"%s" %s %s %s "%s" "%s" "%s"\n' "$1" "$2" "$3" "${4:--1}" "$(si "$2") µs" "$(si "$3") µs" "$5" >>"$RAW/latency.dat"; return 0; }
latency "degraded read p50" "$deg_p50" "$bare_p50" "$(calc "$bare_p50 * 3")" "queued round trip"
latency "delta update p50" "$pb_p50" "$q_p50" "$(calc "$q_p50 * 1.3")" "queued echo"
latency "data bucket look-up p50" "$db_one" "$db_echo_one" "" "echo, one at a time"
# Kernels (ns), one bar each.
: >"$RAW/kernels.dat"
kernel() { [ -n "$2" ] && printf '"%s" %s "%s"\n' "$1" "$2" "$(si "$2") ns" >>"$RAW/kernels.dat"; return 0; }
kernel "XOR of 100 bytes" "$xor"
kernel "GF(2^{8}) library" "$gf8"
kernel "multiply-add, AVX2" "$avx2"
kernel "multiply-add, SSSE3" "$ssse3"
kernel "multiply-add, portable" "$portable"
kernel "log and antilog loop" "$logloop"
kernel "decode a field, plan made" "$dec_plan"
kernel "decode a field, log method" "$dec_log"
kernel "FindByKey, 1k records" "$key1k"
kernel "FindByKey, 1M records" "$key1m"
kernel "scan, 1M records" "$scan1m"
# Rebuild bandwidth (MB/s of data fields).
: >"$RAW/rebuild.dat"
bw() { [ -n "$2" ] && printf '"%s" %s "%s"\n' "$1" "$2" "$(si "$2") MB/s" >>"$RAW/rebuild.dat"; return 0; }
bw "loopback TCP, one stream" "$tcp"
bw "synthetic rebuild" "$syn_mbs"
bw "bucket rebuild in a file" "$file_mbs"
goal_bw=$( [ -n "$tcp" ] && calc "$tcp * 0.25" || echo 1)
# A panel of figures, each beside its baseline, the goal as a dashed tick, for the plot below.
# The data file's columns: name, figure, baseline, goal, the figure's label, the baseline's
# value, its name. pair_panel FILE ORIGIN SIZE LMARGIN TITLE XMAX-FACTOR X-FORMAT XLABEL KEY-AT
pair_panel() {
  cat <<PANEL
set origin $2
set size $3
set lmargin $4
set title "$5" font ",13"
stats "$1" using 2 nooutput
a = STATS_min
b = STATS_max
stats "$1" using 3 nooutput
x0 = lo((a < STATS_min ? a : STATS_min) / 2)
set xrange [x0:(b > STATS_max ? b : STATS_max) * $6]
set format x "$7"
set xlabel "$8"
set key at screen $9 center horizontal samplen 1 font ",11"
plot "$1" using 2:0:(x0):2:(\$0 - 0.4):(\$0):ytic(1) with boxxyerror lc rgb "#2f6db5" title "figure", \\
     "" using 3:0:(x0):3:(\$0):(\$0 + 0.4) with boxxyerror lc rgb "#b8b8b8" title "baseline", \\
     "" using 4:(\$0 - 0.45):(0):(0.9) with vectors nohead lw 2 dt 2 lc rgb "black" title "goal", \\
     "" using (right(\$2, \$4)):(\$0 - 0.2):5 with labels left font ",10" notitle, \\
     "" using (right(\$3, \$4)):(\$0 + 0.2):(stringcolumn(7) . ", " . stringcolumn(6)) with labels left font ",9" tc rgb "#444444" notitle
PANEL
}

# Each panel's axis: from a power of ten below its least value to room for the labels beyond its
# greatest (gnuplot's stats); bars start at the axis.
gnuplot <<GP
set encoding utf8
set terminal svg size 1600,1250 font "sans,12" background rgb "white"
set output "$OUT/plot.svg"
set multiplot
set style fill solid 0.8 border -1
set grid xtics lc rgb "#dddddd"
set ytics scale 0 font ",11"
set logscale x
set yrange [*:*] reverse
set offsets 0, 0, 0.5, 0.5
set tmargin 4
set bmargin 4
set rmargin 2
lo(v) = 10 ** floor(log10(v))
# A label right of its bar and of the goal's line (g <= 0: no goal).
right(v, g) = (g > v ? g : v) * 1.08

# 1. Every goal: the figure as a share of its goal, so that every goal is the line at 1.
set origin 0, 0.5
set size 0.5, 0.5
set lmargin 36
set title "each figure against its goal: share of the goal (≥ 1: met)" font ",13"
stats "$RAW/goals.dat" using 2 nooutput
x0 = lo(STATS_min < 1e-3 ? STATS_min : 1e-3)
set xrange [x0:30]
set format x "%g"
set xlabel "share of the goal (log)"
set key at screen 0.25, 0.985 center horizontal samplen 1 font ",11"
set arrow 1 from 1, graph 0 to 1, graph 1 nohead lw 2 dt 2 lc rgb "black" front
set label 1 "goal" at 1, graph 1 center offset 0, 0.8 font ",11"
plot "$RAW/goals.dat" using (\$4 == 1 ? \$2 : 1/0):0:(x0):2:(\$0 - 0.35):(\$0 + 0.35):ytic(1) with boxxyerror lc rgb "#2e8b57" title "met", \
     "" using (\$4 == 0 ? \$2 : 1/0):0:(x0):2:(\$0 - 0.35):(\$0 + 0.35):ytic(1) with boxxyerror lc rgb "#c0392b" title "not met", \
     "" using (right(\$2, 1)):0:3 with labels left font ",10" notitle
unset arrow 1
unset label 1

# 2-3. A figure and its baseline per row, the goal as a dashed tick.
$(pair_panel "$RAW/rates.dat" "0.5, 0.5" "0.5, 0.5" 27 "rates (per second, log): each figure, its baseline and its goal" 20 "%.0s%c" "per second (log)" "0.75, 0.985")

$(pair_panel "$RAW/latency.dat" "0, 0" "0.34, 0.5" 19 "latencies (µs, log)" 60 "%g" "µs (log)" "0.17, 0.485")

# 4. Kernels, one bar each.
set origin 0.34, 0
set size 0.33, 0.5
set lmargin 25
set title "kernels (ns a call, log)" font ",13"
stats "$RAW/kernels.dat" using 2 nooutput
x0 = lo(STATS_min / 2)
set xrange [x0:STATS_max * 60]
set xtics 100
set format x "%.0s%c"
set xlabel "ns (log)"
plot "$RAW/kernels.dat" using 2:0:(x0):2:(\$0 - 0.35):(\$0 + 0.35):ytic(1) with boxxyerror lc rgb "#7b5ea7" notitle, \
     "" using 2:0:3 with labels left offset 0.4, 0 font ",10" notitle

# 5. Rebuild bandwidth against the stream it runs over.
set origin 0.67, 0
set size 0.33, 0.5
set lmargin 25
set title "rebuild bandwidth (MB/s of data fields, log)" font ",13"
stats "$RAW/rebuild.dat" using 2 nooutput
x0 = lo(STATS_min / 2)
set xrange [x0:STATS_max * 30]
set xtics 10
set xlabel "MB/s (log)"
set arrow 2 from $goal_bw, graph 0 to $goal_bw, graph 1 nohead lw 2 dt 2 lc rgb "black" front
set label 2 "goal: 0.25 of TCP" at $goal_bw, graph 1 center offset 0, 0.8 font ",11"
plot "$RAW/rebuild.dat" using 2:0:(x0):2:(\$0 - 0.35):(\$0 + 0.35):ytic(1) with boxxyerror lc rgb "#d68910" notitle, \
     "" using 2:0:3 with labels left offset 0.4, 0 font ",10" notitle
unset multiplot
GP
echo "table and plot: $OUT/table.md $OUT/plot.svg (raw outputs in $RAW)" >&2
