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

stage_table() {
  [ -s "$stage_log" ] || return 0
  echo
  echo "Stages (wall and CPU time in minutes; CPU is what the cores it may use spent during the stage):"
  awk -F '\t' -v cores="$(nproc)" '
    { wall += $2; cpu += $3
      printf "  %-28s wall %7.1f   cpu %7.1f%s\n", $1, $2 / 60, $3 / 60, ($4 == 0 ? "" : "   FAILED (" $4 ")") }
    END { printf "  %-28s wall %7.1f   cpu %7.1f   (cpu / 2 = %.1f: the floor of a two-core run; %d cores here)\n",
                 "whole command", wall / 60, cpu / 60, cpu / 120, cores }' "$stage_log"
}
