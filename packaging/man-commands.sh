#!/usr/bin/env bash
# Writes a help2man include file that adds a COMMANDS section to a tool's
# manual page: the --help of each subcommand its own --help lists, word for
# word, so that the page holds every command's options as the tool states
# them.
#
#   packaging/man-commands.sh TOOL OUT
set -euo pipefail
tool=$1
out=$2
mapfile -t commands < <("$tool" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
if [ "${#commands[@]}" -eq 0 ]; then
  echo "man-commands: $tool --help lists no subcommands" >&2
  exit 1
fi
{
  echo '[COMMANDS]'
  for command in "${commands[@]}"; do
    echo ".SS $command"
    echo '.nf'
    # roff: a backslash is written twice, a line may not start with . or '
    "$tool" "$command" --help | sed -e 's/\\/\\\\/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    echo '.fi'
  done
} >"$out"
