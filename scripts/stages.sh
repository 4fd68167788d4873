# Times the stages of a script: sourced by scripts/test.sh.
#
#   stage <name> <command> [<argument>...]
#
# runs the command and records its wall time and the CPU time the machine spent
# meanwhile (user + system of every core, from /proc/stat). The command's own
# children's totals would miss most of the browser tests' CPU: a browser's
# renderer and GPU processes are never waited for up the chain. The test command
# runs alone on its machine, so the machine's time is the stage's, give or take
# what the system itself does. `stage_table` prints one line per stage and the
# totals; CPU time divided by the number of cores is the floor of the wall time
# on a machine with that many cores, whatever this one has.

stage_log="${STAGE_LOG:-$(mktemp)}"
: > "$stage_log"

# Seconds of CPU all cores have spent on user, nice, system, interrupt and steal time.
stage_machine_cpu() {
  awk -v ticks="$(getconf CLK_TCK)" '$1 == "cpu" { printf "%.1f\n", ($2 + $3 + $4 + $7 + $8 + $9) / ticks; exit }' /proc/stat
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
  echo "Stages (wall and CPU time in minutes; CPU is what the machine's cores spent during the stage):"
  awk -F '\t' -v cores="$(nproc)" '
    { wall += $2; cpu += $3
      printf "  %-28s wall %7.1f   cpu %7.1f%s\n", $1, $2 / 60, $3 / 60, ($4 == 0 ? "" : "   FAILED (" $4 ")") }
    END { printf "  %-28s wall %7.1f   cpu %7.1f   (cpu / 2 = %.1f: the floor of a two-core run; %d cores here)\n",
                 "whole command", wall / 60, cpu / 60, cpu / 120, cores }' "$stage_log"
}
