# Times the stages of a script: sourced by scripts/test.sh.
#
#   stage <name> <command> [<argument>...]
#
# runs the command and records its wall time and the CPU time spent meanwhile on
# the cores it may use (user + system, from /proc/stat). The command's own
# children's totals would miss most of the browser tests' CPU: a browser's
# renderer and GPU processes are never waited for up the chain. The test command
# runs alone on its machine or on cores of its own, so their time is the
# stage's, give or take what the system itself does. `stage_table` prints one
# line per stage and the totals; CPU time divided by the number of cores is the
# floor of the wall time on a machine with that many cores, whatever this one
# has.

stage_log="${STAGE_LOG:-$(mktemp)}"
: > "$stage_log"

# The cores this command may run on ("0-1,4"), as `taskset` left them: only their
# time counts, so a run pinned to two cores measures itself beside other work.
stage_cores=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)

# Seconds of CPU those cores have spent on user, nice, system, interrupt and steal time.
stage_machine_cpu() {
  awk -v ticks="$(getconf CLK_TCK)" -v cores="$stage_cores" '
    BEGIN {
      n = split(cores, ranges, ",")
      for (i = 1; i <= n; i++) {
        if (split(ranges[i], bounds, "-") == 1) bounds[2] = bounds[1]
        for (c = bounds[1]; c <= bounds[2]; c++) allowed["cpu" c] = 1
      }
    }
    $1 in allowed { total += $2 + $3 + $4 + $7 + $8 + $9 }
    END { printf "%.1f\n", total / ticks }' /proc/stat
}

stage_now() { date +%s.%N; }
stage_difference() { awk -v from="$1" -v to="$2" 'BEGIN { printf "%.1f\n", to - from }'; }

stage() {
  stage_name="$1"
  shift
  stage_wall_start=$(stage_now)
  stage_cpu_start=$(stage_machine_cpu)
  echo "== stage: $stage_name"
  stage_status=0
  "$@" || stage_status=$?
  stage_wall_end=$(stage_now)
  stage_cpu_end=$(stage_machine_cpu)
  printf '%s\t%s\t%s\t%s\n' "$stage_name" \
    "$(stage_difference "$stage_wall_start" "$stage_wall_end")" \
    "$(stage_difference "$stage_cpu_start" "$stage_cpu_end")" "$stage_status" >> "$stage_log"
  return "$stage_status"
}

# stage_beside <name> <command> [<argument>...]
#
# starts the command in the background, in a process group of its own, beside
# the stages that follow; `stage_beside_wait` waits for it, prints its output and
# returns its status, and `stage_beside_stop` ends it early. Its CPU time is the
# user + system time of its children (a build waits for every compiler it
# starts); that time is also in the /proc/stat figures of the stages it ran
# beside, so the totals count it once, there.
stage_beside() {
  stage_beside_name="$1"
  shift
  stage_beside_output=$(mktemp)
  stage_beside_times=$(mktemp)
  stage_beside_start=$(stage_now)
  echo "== stage: $stage_beside_name (beside the stages that follow; its output comes when it is waited for)"
  # shellcheck disable=SC2016 # the inner shell expands them
  setsid sh -c '"$@"; status=$?; date +%s.%N > "$0"; times >> "$0"; exit "$status"' \
    "$stage_beside_times" "$@" > "$stage_beside_output" 2>&1 < /dev/null &
  stage_beside_pid=$!
}

stage_beside_wait() {
  stage_status=0
  wait "$stage_beside_pid" || stage_status=$?
  stage_beside_pid=""
  echo "== stage: $stage_beside_name (waited for)"
  cat "$stage_beside_output"
  # times: the shell's own user and system time, then its children's ("0m1.5s 0m0.2s").
  awk -v name="$stage_beside_name (beside)" -v start="$stage_beside_start" -v status="$stage_status" '
    function seconds(t) { split(t, part, "m"); return part[1] * 60 + part[2] }
    NR == 1 { end = $1 }
    NR == 3 { cpu = seconds($1) + seconds($2) }
    END { if (end == "") end = start; printf "%s\t%.1f\t%.1f\t%s\tbeside\n", name, end - start, cpu, status }' \
    "$stage_beside_times" >> "$stage_log"
  rm -f "$stage_beside_output" "$stage_beside_times"
  return "$stage_status"
}

stage_beside_stop() {
  [ -n "${stage_beside_pid:-}" ] || return 0
  kill -TERM "-$stage_beside_pid" 2>/dev/null || true
  wait "$stage_beside_pid" 2>/dev/null || true
  stage_beside_pid=""
}

stage_table() {
  [ -s "$stage_log" ] || return 0
  echo
  echo "Stages (wall and CPU time in minutes; CPU is what the cores it may use spent during the stage):"
  awk -F '\t' -v cores="$(nproc)" '
    { printf "  %-40s wall %7.1f   cpu %7.1f%s%s\n", $1, $2 / 60, $3 / 60, ($4 == 0 ? "" : "   FAILED (" $4 ")"),
             ($5 == "beside" ? "   (its own; counted in the stages it ran beside)" : "")
      if ($5 != "beside") { wall += $2; cpu += $3 } }
    END { printf "  %-40s wall %7.1f   cpu %7.1f   (cpu / 2 = %.1f: the floor of a two-core run; %d cores here)\n",
                 "whole command", wall / 60, cpu / 60, cpu / 120, cores }' "$stage_log"
}
