# Times the stages of a script: sourced by scripts/test.sh.
#
#   stage <name> <command> [<argument>...]
#
# runs the command and records its wall time and its CPU time (user + system of
# the command and every child it waited for). `stage_table` prints one line per
# stage and the totals; CPU time divided by the number of cores is the floor of
# the wall time on a machine with that many cores, whatever this one has.
# POSIX sh: the CPU times come from the shell's `times`.

stage_log="${STAGE_LOG:-$(mktemp)}"
: > "$stage_log"

# Seconds of CPU the shell's finished children have used (user + system).
# Call `times > "$stage_log.times"` first, in this shell: in a pipeline or a
# command substitution it would run in a subshell and count nothing.
stage_children_cpu() {
  awk 'NR == 2 {
    total = 0
    for (field = 1; field <= 2; field++) {
      split($field, part, "m"); sub("s", "", part[2]); total += part[1] * 60 + part[2]
    }
    printf "%.1f\n", total
  }' "$stage_log.times"
}

stage_now() { date +%s.%N; }
stage_difference() { awk -v from="$1" -v to="$2" 'BEGIN { printf "%.1f\n", to - from }'; }

stage() {
  stage_name="$1"
  shift
  stage_wall_start=$(stage_now)
  times > "$stage_log.times"
  stage_cpu_start=$(stage_children_cpu)
  echo "== stage: $stage_name"
  stage_status=0
  "$@" || stage_status=$?
  stage_wall_end=$(stage_now)
  times > "$stage_log.times"
  stage_cpu_end=$(stage_children_cpu)
  printf '%s\t%s\t%s\t%s\n' "$stage_name" \
    "$(stage_difference "$stage_wall_start" "$stage_wall_end")" \
    "$(stage_difference "$stage_cpu_start" "$stage_cpu_end")" "$stage_status" >> "$stage_log"
  return "$stage_status"
}

stage_table() {
  [ -s "$stage_log" ] || return 0
  echo
  echo "Stages (wall and CPU time in minutes; CPU is user + system of the stage and its children):"
  awk -F '\t' -v cores="$(nproc)" '
    { wall += $2; cpu += $3
      printf "  %-28s wall %7.1f   cpu %7.1f%s\n", $1, $2 / 60, $3 / 60, ($4 == 0 ? "" : "   FAILED (" $4 ")") }
    END { printf "  %-28s wall %7.1f   cpu %7.1f   (cpu / 2 = %.1f: the floor of a two-core run; %d cores here)\n",
                 "whole command", wall / 60, cpu / 60, cpu / 120, cores }' "$stage_log"
}
