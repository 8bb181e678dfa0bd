#!/bin/sh
# Stand-in for the console tool /sbin/kmxcon, installed there by kmxtest::InstallConsoleTool.
#   log kmxcon.log get     prints "kmxcon.log logging level is LEVEL" (the stored level)
#   log kmxcon.log WORD    stores WORD as the level
# Every run appends its arguments, each in brackets, as one line to $KMXCON_STATE/runs.
# Steering: $KMXCON_OUTPUT is printed first, as is; the exit status is $KMXCON_EXIT (0).
state=${KMXCON_STATE:-/tmp/kmxcon}
mkdir -p "$state"
line=""
for word in "$@"; do line="$line[$word]"; done
printf '%s\n' "$line" >> "$state/runs"
if [ -n "$KMXCON_OUTPUT" ]; then printf '%s' "$KMXCON_OUTPUT"; fi
if [ "$1" = log ] && [ "$2" = kmxcon.log ] && [ $# -eq 3 ]; then
  if [ "$3" = get ]; then
    level=INFO
    if [ -f "$state/level" ]; then level=$(cat "$state/level"); fi
    printf 'kmxcon.log logging level is %s\n' "$level"
  else
    printf '%s' "$3" > "$state/level"
  fi
fi
exit "${KMXCON_EXIT:-0}"
