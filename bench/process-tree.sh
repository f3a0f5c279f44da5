# Shared by the idle benchmarks: the CPU time of a process and all it started, from /proc.
# shellcheck shell=bash

# Every descendant of a process, itself first.
tree() {
  local pids=("$1") i=0
  while [ $i -lt ${#pids[@]} ]; do
    for c in $(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null); do pids+=("$c"); done
    i=$((i + 1))
  done
  echo "${pids[@]}"
}

# "pid name ticks" for every process of the tree (user + system clock ticks so far).
ticks() {
  for p in $(tree "$1"); do
    [ -r /proc/$p/stat ] || continue
    awk -v p="$p" '{ s = $0; sub(/^.*\) /, "", s); split(s, f, " ");
         n = $0; sub(/^[^(]*\(/, "", n); sub(/\).*$/, "", n); gsub(/ /, "_", n);
         print p, n, f[12] + f[13] }' /proc/$p/stat
  done
}
