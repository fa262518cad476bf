#!/usr/bin/env bash
# Runs the performance benchmarks side by side with Redis, on loopback, and prints every
# figure beside its target. The machine is shared, so each target is a ratio to Redis measured
# in the same run, or a distribution; nothing here is part of the test command.
#
# Usage: scripts/bench.sh
#   BENCH_BUILD_DIR  build directory of the release preset (default build/release)
#   BENCH_DURATION   seconds measured per load run (default 4; each run has 1 s of warm-up)
#   BENCH_ROUNDS     load runs per client count and server, alternated (default 3; median kept)
#   BENCH_TABLE      also write the result table as Markdown to this file
#   BENCH_HOST_EXE   the host program to measure (default: the release build's OrvatoneServer)
# A missed target is printed as MISS; the exit status is non-zero only when a run broke.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=${BENCH_BUILD_DIR:-build/release}
duration=${BENCH_DURATION:-4}
rounds=${BENCH_ROUNDS:-3}
warmup=1

scripts/install-deps.sh bench

echo "== build ($build)"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target OrvatoneServer orvatone_loadgen orvatone_probe orvatone_webload \
  orvatone_pw_audible
have_drive=0
if [ -f bench/bench_drive.cpp ]; then
  if cmake --build "$build" -j "$(nproc)" --target bench_drive; then have_drive=1; fi
fi
have_rules=0
if cmake --build "$build" -j "$(nproc)" --target bench_rules; then have_rules=1; fi
have_query=0
if cmake --build "$build" -j "$(nproc)" --target bench_query; then have_query=1; fi

host_exe=${BENCH_HOST_EXE:-$root/$build/OrvatoneServer}
loadgen=$root/$build/bench/loadgen/orvatone_loadgen
probe=$root/$build/bench/loadgen/orvatone_probe
webload=$root/$build/bench/loadgen/orvatone_webload

# A thousand idle connections need more descriptors than the usual soft limit of 1024, on
# both ends; the servers inherit this.
ulimit -Sn "$(ulimit -Hn)" 2>/dev/null || ulimit -Sn 8192 2>/dev/null || true

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
  done
  for p in "${pids[@]}"; do
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_port() {  # port seconds
  local deadline=$((SECONDS + $2))
  until (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; do
    [ $SECONDS -lt "$deadline" ] || return 1
    sleep 0.02
  done
}

# Writes a settings folder that makes the host listen on the given ports (line protocol, web
# remote); prints APPDATA.
host_appdata() {  # name port webport
  local dir=$tmp/$1
  mkdir -p "$dir/OrvatoneServer"
  printf '[Setup]\r\nPort=%s\r\nWebPort=%s\r\nAutostart=0\r\n' "$2" "$3" >"$dir/OrvatoneServer/OrvatoneServer.ini"
  echo "$dir"
}

redis_port=$("$probe" freeport)
redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no --daemonize no \
  --dir "$tmp" --logfile "$tmp/redis.log" &
redis_pid=$!
pids+=("$redis_pid")

host_port=$("$probe" freeport)
web_port=$("$probe" freeport)
APPDATA=$(host_appdata run "$host_port" "$web_port") "$host_exe" 2>"$tmp/host.log" &
host_pid=$!
pids+=("$host_pid")

wait_port "$redis_port" 10 || { echo "redis-server did not start"; cat "$tmp/redis.log"; exit 1; }
wait_port "$host_port" 10 || { echo "OrvatoneServer did not start"; cat "$tmp/host.log"; exit 1; }
wait_port "$web_port" 10 || { echo "OrvatoneServer's web remote did not start"; cat "$tmp/host.log"; exit 1; }
echo "redis-server pid $redis_pid port $redis_port; OrvatoneServer pid $host_pid port $host_port web $web_port"

# ---- helpers on the key=value lines the tools print
kv() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<" $1"; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {if (NR) print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# A figure that is missing (a run that broke) is never a pass: ratio() then prints nothing, and
# le/lt are false unless both sides are numbers.
isnum='^-?[0-9]+([.][0-9]*)?([eE][-+]?[0-9]+)?$'
ratio() { awk -v a="$1" -v b="$2" -v n="$isnum" 'BEGIN {if (a ~ n && b ~ n && b > 0) printf "%.2f", a / b}'; }
le() { awk -v a="$1" -v b="$2" -v n="$isnum" 'BEGIN {exit !(a ~ n && b ~ n && a + 0 <= b + 0)}'; }
lt() { awk -v a="$1" -v b="$2" -v n="$isnum" 'BEGIN {exit !(a ~ n && b ~ n && a + 0 < b + 0)}'; }

rows=()
misses=0
row() {  # figure measured target pass(0/1/-)
  local verdict=INFO
  if [ "$4" = 1 ]; then verdict=PASS; elif [ "$4" = 0 ]; then verdict=MISS; misses=$((misses + 1)); fi
  rows+=("$1|$2|$3|$verdict")
  printf '%-40s %-48s %-22s %s\n' "$1" "$2" "$3" "$verdict"
}
pass_if() { if "$@"; then echo 1; else echo 0; fi; }

load() {  # dialect port clients pid
  local out
  out=$("$loadgen" --port "$2" --dialect "$1" --clients "$3" --duration "$duration" --warmup "$warmup" --pid "$4") || {
    echo "load run failed: $out" >&2
  }
  echo "$out" >>"$tmp/load.txt"
  echo "$out"
}

# ---- 1. request/reply: our state query against Redis PING, same clients, alternated
echo
echo "== load: state query vs Redis PING (${rounds} rounds x ${duration} s per client count)"
declare -A fig
for clients in 1 10 50; do
  h_rps=() h_p50=() h_p99=() h_max=() r_rps=() r_p50=() r_p99=() r_max=() q_rps=() q_p50=() h_err=0
  h_cpu=() h_cs=() r_cpu=() r_cs=()
  for ((i = 0; i < rounds; i++)); do
    # Alternate which server goes first, so a slow spell of the machine hits both alike.
    if ((i % 2 == 0)); then
      r=$(load ping "$redis_port" "$clients" "$redis_pid"); h=$(load state "$host_port" "$clients" "$host_pid")
    else
      h=$(load state "$host_port" "$clients" "$host_pid"); r=$(load ping "$redis_port" "$clients" "$redis_pid")
    fi
    echo "  redis: $r"
    echo "  host:  $h"
    h_rps+=("$(kv "$h" rps)") h_p50+=("$(kv "$h" p50_us)") h_p99+=("$(kv "$h" p99_us)") h_max+=("$(kv "$h" max_us)")
    r_rps+=("$(kv "$r" rps)") r_p50+=("$(kv "$r" p50_us)") r_p99+=("$(kv "$r" p99_us)") r_max+=("$(kv "$r" max_us)")
    q_rps+=("$(ratio "$(kv "$h" rps)" "$(kv "$r" rps)")") q_p50+=("$(ratio "$(kv "$h" p50_us)" "$(kv "$r" p50_us)")")
    h_cpu+=("$(kv "$h" srv_cpu_us_per_req)") h_cs+=("$(kv "$h" srv_switches_per_req)")
    r_cpu+=("$(kv "$r" srv_cpu_us_per_req)") r_cs+=("$(kv "$r" srv_switches_per_req)")
    e=$(kv "$h" errors); h_err=$((h_err + ${e:-1}))
  done
  for k in h_rps h_p50 h_p99 h_max r_rps r_p50 r_p99 r_max q_rps q_p50 h_cpu h_cs r_cpu r_cs; do
    declare -n arr=$k
    fig[$k.$clients]=$(echo "${arr[*]}" | median)
    unset -n arr
  done
  fig[h_err.$clients]=$h_err
done

c1p50=${fig[h_p50.1]} c1r50=${fig[r_p50.1]} c1q=${fig[q_p50.1]}

# ---- 1b. the web remote: GET /api/state over keep-alive HTTP/1.1, alternated with Redis PING at
# the same client count as in 1, so that both sides of each ratio see the same spell of the
# shared machine
echo
echo "== web: GET /api/state vs Redis PING (${rounds} rounds x ${duration} s per client count)"
webrun() {  # clients
  local w
  w=$("$webload" http --port "$web_port" --clients "$1" --duration "$duration" --warmup "$warmup" \
    --pid "$host_pid") || echo "web load run failed: $w" >&2
  echo "$w"
}
for clients in 1 50; do
  w_rps=() w_p50=() w_p99=() w_err=0 w_cpu=() wr_rps=() wr_p50=() wq_rps=() wq_p50=()
  for ((i = 0; i < rounds; i++)); do
    if ((i % 2 == 0)); then
      r=$(load ping "$redis_port" "$clients" "$redis_pid"); w=$(webrun "$clients")
    else
      w=$(webrun "$clients"); r=$(load ping "$redis_port" "$clients" "$redis_pid")
    fi
    echo "  redis: $r"
    echo "  web:   $w"
    w_rps+=("$(kv "$w" rps)") w_p50+=("$(kv "$w" p50_us)") w_p99+=("$(kv "$w" p99_us)")
    w_cpu+=("$(kv "$w" srv_cpu_us_per_req)")
    wr_rps+=("$(kv "$r" rps)") wr_p50+=("$(kv "$r" p50_us)")
    wq_rps+=("$(ratio "$(kv "$w" rps)" "$(kv "$r" rps)")") wq_p50+=("$(ratio "$(kv "$w" p50_us)" "$(kv "$r" p50_us)")")
    e=$(kv "$w" errors); w_err=$((w_err + ${e:-1}))
  done
  for k in w_rps w_p50 w_p99 w_cpu wr_rps wr_p50 wq_rps wq_p50; do
    declare -n arr=$k
    fig[$k.$clients]=$(echo "${arr[*]}" | median)
    unset -n arr
  done
  fig[w_err.$clients]=$w_err
done

# ---- 1c. push fan-out: one change, 100 WebSocket clients, reply to the last client's message
echo
echo "== web: push fan-out to 100 WebSocket clients, 60 commands"
push=$("$webload" push --port "$web_port" --clients 100 --commands 60 --band 30) || true
echo "  web:   $push"
# ---- 2. one-level set on 30 Hz: one click, paced by two 5 ms pauses
# The drive figures are made of 5 ms pauses: how far a bare one overshoots now is their yardstick.
echo
echo "== a bare 5 ms sleep, 200 times"
sleep5=$("$probe" sleep --runs 200) || true
echo "  $sleep5"
echo
echo "== set: '5 30' / '4 30' alternately, 1 client"
set30=$("$loadgen" --port "$host_port" --dialect set --band 30 --clients 1 --duration "$((duration + 2))" --warmup "$warmup") || true
echo "  host:  $set30"
set1k=$("$loadgen" --port "$host_port" --dialect set --band 1000 --clients 1 --duration "$duration" --warmup "$warmup") || true
echo "  host (1 kHz): $set1k"

# ---- 3. band drivers against their pacing floor
if [ $have_drive = 1 ]; then
  echo
  echo "== bench_drive"
  "$build/bench/bench_drive" --benchmark_counters_tabular=true \
    --benchmark_out="$tmp/drive.json" --benchmark_out_format=json || true
  touch "$tmp/drive.json"
fi

# ---- 3b. the automatic presets' 250 ms tick on the main thread (the rules' poll and the
# active-preset lookup), 50 rules and 100 presets: the engine's own cost per poll on Linux
if [ $have_rules = 1 ]; then
  echo
  echo "== bench_rules"
  "$build/bench/bench_rules" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$tmp/rules.json" --benchmark_out_format=json || true
  touch "$tmp/rules.json"
fi

# ---- 3c. one state query in process: its time beside the loopback, and the allocations it
# makes (bench_query counts every operator new of the host while it serves)
if [ $have_query = 1 ]; then
  echo
  echo "== bench_query"
  "$build/bench/bench_query" --benchmark_out="$tmp/query.json" --benchmark_out_format=json || true
  touch "$tmp/query.json"
fi

# ---- 4. idle cost: memory per idle connection, CPU of an idle host, Redis beside it
echo
echo "== idle: 1000 idle connections (memory), 100 idle connections for 10 s (CPU); 250 idle WebSocket clients"
idle_h=$("$probe" idle --port "$host_port" --pid "$host_pid" --dialect orvatone --connections 1000 --cpu-connections 100 --cpu-seconds 10) || true
echo "  host:  $idle_h"
# The web remote holds 256 connections at most (TWebLimits::maxConnections): its idle figure is
# taken over 250 WebSocket clients, a count it accepts, so that the row measures memory.
ws_wanted=250
wsidle=$("$webload" wsidle --port "$web_port" --pid "$host_pid" --connections "$ws_wanted") || true
echo "  web (WebSocket): $wsidle"
idle_r=$("$probe" idle --port "$redis_port" --pid "$redis_pid" --dialect redis --connections 1000 --cpu-connections 100 --cpu-seconds 10) || true
echo "  redis: $idle_r"

# ---- 5. start-up: fork/exec to the first accepted connection, on a present (simulated) card
echo
echo "== start-up: 20 starts of each"
sport=$("$probe" freeport)
start_h=$(APPDATA=$(host_appdata startup "$sport" "$("$probe" freeport)") "$probe" startup --port "$sport" --runs 20 --dialect orvatone -- "$host_exe") || true
echo "  host:  $start_h"
sport=$("$probe" freeport)
start_r=$("$probe" startup --port "$sport" --runs 20 --dialect redis -- redis-server --port "$sport" --bind 127.0.0.1 --save '' --appendonly no --dir "$tmp") || true
echo "  redis: $start_r"

# ---- the table
echo
echo "== results ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, medians of $rounds rounds)"
printf '%-40s %-48s %-22s %s\n' figure measured target result

row "state p50, clients=1" "${c1p50} us = ${c1q} x Redis PING ${c1r50} us" "<= 1.0 x Redis" "$(pass_if le "$c1q" 1.0)"
row "state p99, clients=1" "${fig[h_p99.1]} us (Redis ${fig[r_p99.1]} us)" "<= 1000 us" "$(pass_if le "${fig[h_p99.1]}" 1000)"
for clients in 1 10 50; do
  verdict=-
  [ "$clients" = 50 ] && verdict=$(pass_if le 1.0 "${fig[q_rps.$clients]}")
  row "state rps, clients=$clients" "${fig[h_rps.$clients]} = ${fig[q_rps.$clients]} x Redis ${fig[r_rps.$clients]}" \
    "$([ "$clients" = 50 ] && echo '>= 1.0 x Redis' || echo '-')" "$verdict"
  row "state p50/p99/max, clients=$clients" "${fig[h_p50.$clients]} / ${fig[h_p99.$clients]} / ${fig[h_max.$clients]} us" \
    "(Redis ${fig[r_p50.$clients]} / ${fig[r_p99.$clients]})" -
  # Counts rather than times: what a request costs the server whatever the machine's load.
  row "server CPU us / switches per req, c=$clients" "${fig[h_cpu.$clients]} / ${fig[h_cs.$clients]}" \
    "(Redis ${fig[r_cpu.$clients]} / ${fig[r_cs.$clients]})" -
done
total_err=$(( ${fig[h_err.1]} + ${fig[h_err.10]} + ${fig[h_err.50]} ))
row "state errors (all runs)" "$total_err" "0" "$(pass_if test "$total_err" -eq 0)"
if [ $have_query = 1 ]; then
  q_allocs=$(awk -F'"' '$2 == "allocs_per_query" {v = $3; gsub(/[ :,]/, "", v); printf "%.2f", v; exit}' "$tmp/query.json")
  q_ns=$(awk -F'"' '$2 == "real_time" {v = $3; gsub(/[ :,]/, "", v); printf "%.0f", v; exit}' "$tmp/query.json")
  row "state query in process: allocs / time" "${q_allocs:-?} allocations, ${q_ns:-?} ns per query (loopback included)" "(was 7.5 allocations)" -
fi

for clients in 1 50; do
  wq50=${fig[wq_p50.$clients]}
  wqr=${fig[wq_rps.$clients]}
  # At 50 clients the web remote answers within 1.2 x Redis's PING; alone, within 2 x.
  wlimit=2
  [ "$clients" = 50 ] && wlimit=1.2
  row "web GET /api/state p50, clients=$clients" "${fig[w_p50.$clients]} us = ${wq50} x Redis PING ${fig[wr_p50.$clients]} us" \
    "<= $wlimit x Redis" "$(pass_if le "$wq50" "$wlimit")"
  row "web GET /api/state rps, clients=$clients" "${fig[w_rps.$clients]} = ${wqr} x Redis ${fig[wr_rps.$clients]}" \
    ">= 0.3 x Redis" "$(pass_if le 0.3 "$wqr")"
  row "web state p99 / CPU us per req, c=$clients" "${fig[w_p99.$clients]} us / ${fig[w_cpu.$clients]}" \
    "(errors ${fig[w_err.$clients]})" -
done
w_err_all=$(( ${fig[w_err.1]} + ${fig[w_err.50]} ))
row "web state errors (all runs)" "$w_err_all" "0" "$(pass_if test "$w_err_all" -eq 0)"
p99p=$(kv "$push" p99_us)
push_ok=0
if le "$p99p" 5000 && [ "$(kv "$push" missed)" = 0 ] && [ "$(kv "$push" errors)" = 0 ] && \
   [ "$(kv "$push" measured)" = "$(kv "$push" commands)" ]; then push_ok=1; fi
ms() { awk -v a="$1" -v n="$isnum" 'BEGIN {if (a ~ n) printf "%.2f", a / 1000; else printf "?"}'; }
# The host writes every push before the command's reply, so reply-to-last-push is 0 by
# construction; the time from sending the command to the last push (mostly the band's paced
# drive) stands beside it so that the row does not read as free.
row "web push to 100 WebSockets, p99" "reply to last push $(ms "$p99p") ms; send to last push p99 $(ms "$(kv "$push" from_send_p99_us)") ms (p50 $(ms "$(kv "$push" from_send_p50_us)") ms); $(kv "$push" measured) cmds, missed $(kv "$push" missed)" \
  "<= 5 ms" "$push_ok"
wpc=$(kv "$wsidle" per_conn_kib)
ws_ok=$(pass_if le "$wpc" 64)
# Fewer clients than asked means the server turned some away: the figure is not the one wanted.
[ "$(kv "$wsidle" connections)" = "$ws_wanted" ] || ws_ok=0
row "RSS per idle WebSocket client" "${wpc} KiB over $(kv "$wsidle" connections) of $ws_wanted clients" "<= 64 KiB" "$ws_ok"

s_p50=$(kv "$set30" p50_us); s_p99=$(kv "$set30" p99_us); s_un=$(kv "$set30" unmoved); s_err=$(kv "$set30" errors)
s_p50ms=$(awk -v a="$s_p50" 'BEGIN {printf "%.2f", a / 1000}')
set_ok=0
if le "$s_p50" 11000 && [ "$s_un" = 0 ] && [ "$s_err" = 0 ]; then set_ok=1; fi
row "set one level 30 Hz, p50" "${s_p50ms} ms (p99 $(awk -v a="$s_p99" 'BEGIN {printf "%.2f", a / 1000}') ms, unmoved ${s_un})" \
  "<= 10 + 1 ms" "$set_ok"
row "set one level 1 kHz, p50" "$(awk -v a="$(kv "$set1k" p50_us)" 'BEGIN {printf "%.2f", a / 1000}') ms (unmoved $(kv "$set1k" unmoved))" \
  "(floor 5 ms + pump)" -

row "bare 5 ms sleep overshoot, p50/mean" "$(kv "$sleep5" over_p50_us) / $(kv "$sleep5" over_mean_us) us" \
  "(yardstick for drives)" -
if [ $have_drive = 1 ]; then
  # bench_drive reports measured / pacing floor as the counter "vs_floor" of each case.
  cases=$(awk -F'"' '$2 == "name" {name = $4} $2 == "vs_floor" {v = $3; gsub(/[ :,]/, "", v); print name, v + 0}' \
    "$tmp/drive.json")
  if [ -z "$cases" ]; then
    row "drive/reset / pacing floor" "no vs_floor in bench_drive's output" "<= 1.05" 0
  fi
  while read -r name value; do
    [ -n "$name" ] || continue
    row "${name%%/*} / pacing floor" "$value (floor $(awk -F'"' -v n="$name" '$2 == "name" {cur = $4} cur == n && $2 == "floor_ms" {v = $3; gsub(/[ :,]/, "", v); print v + 0; exit}' "$tmp/drive.json") ms)" \
      "<= 1.05" "$(pass_if le "$value" 1.05)"
  done <<<"$cases"
else
  row "drive/reset / pacing floor" "bench_drive not built" "<= 1.05" 0
fi

# The tick runs 4 times a second: X ns per tick is X × 4e-7 % of one core. A case whose run
# broke (SkipWithError) has no median and prints as a miss.
rules_ns() {  # benchmark name: its median CPU time per iteration, ns
  awk -F'"' -v n="$1_median" '$2 == "name" {cur = $4} cur == n && $2 == "cpu_time" {v = $3; gsub(/[ :,]/, "", v); printf "%.0f", v; exit}' \
    "$tmp/rules.json"
}
pct4() { awk -v a="$1" -v n="$isnum" 'BEGIN {if (a ~ n) printf "%.4f", a * 4e-7; else printf "?"}'; }
if [ $have_rules = 1 ]; then
  lookup=$(rules_ns BM_ActivePresetLookup)
  for c in Unchanged Changed; do
    tick=$(rules_ns "BM_Tick_$c")
    poll=$(rules_ns "BM_RulesPoll_$c")
    label="same program"
    [ $c = Changed ] && label="program changed"
    row "rules poll (50 rules, 100 presets), $label" \
      "${tick:-?} ns per poll = $(pct4 "$tick") % of one core at 4 polls/s (rules ${poll:-?} ns, active-preset lookup ${lookup:-?} ns)" \
      "< 0.1 % of one core" "$(pass_if lt "$(pct4 "$tick")" 0.1)"
  done
else
  row "rules poll (50 rules, 100 presets)" "bench_rules not built" "< 0.1 % of one core" 0
fi

pc=$(kv "$idle_h" per_conn_kib)
row "RSS per idle connection (1000)" "${pc} KiB (Redis $(kv "$idle_r" per_conn_kib) KiB; threads $(kv "$idle_h" threads_before)->$(kv "$idle_h" threads_after))" \
  "<= 32 KiB" "$(pass_if le "$pc" 32)"
cpu=$(kv "$idle_h" cpu_pct_ns)
lt "$cpu" 0 && cpu=$(kv "$idle_h" cpu_pct)
row "CPU of idle host, 100 conns, 10 s" "${cpu} % of a core (Redis $(kv "$idle_r" cpu_pct_ns) %)" "< 0.5 %" "$(pass_if lt "$cpu" 0.5)"
sp=$(kv "$start_h" accept_p50_ms)
row "start-up to accepting, p50 of 20" "${sp} ms (max $(kv "$start_h" accept_max_ms); Redis $(kv "$start_r" accept_p50_ms))" \
  "<= 50 ms" "$(pass_if le "$sp" 50)"

if [ -n "${BENCH_TABLE:-}" ]; then
  {
    echo "| figure | measured | target | result |"
    echo "|---|---|---|---|"
    for r in "${rows[@]}"; do echo "| ${r//|/ | } |"; done
  } >"$BENCH_TABLE"
fi

echo
if [ $misses -gt 0 ]; then echo "$misses target(s) missed"; else echo "every target met"; fi

# The Linux host's two equalizers side by side, each in a private PipeWire stack with sound
# playing: set-to-reply time and CPU. Figures without targets (docs/performance.md).
echo
echo "== equalizers: the simulated card and PipeWire's filter, sound playing"
python3 bench/pipewire_eq.py "$host_exe" --sets 200 --seconds 10

# From a change sent to the first cycle of the sound that carries it, through the equalizer in
# a private PipeWire stack: the line protocol, the web remote and a bare pw_node_set_param on
# the equalizer's node (the floor), interleaved, at quanta 256 and 1024.
echo
echo "== set-to-audible: the PipeWire equalizer, line protocol and web against the bare parameter set"
python3 bench/set_to_audible.py "$host_exe" "$root/$build/bench/loadgen/orvatone_pw_audible" --sets 100
