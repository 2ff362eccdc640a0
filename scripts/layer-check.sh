#!/usr/bin/env bash
# The library's folders call one way: flash over image over protocol over
# serial, with log, job and platform below them all. A file may include
# from its own folder and from folders below it; this fails on any include
# from a folder above, naming the file and line, and on a folder it does not
# know (a new folder takes its place in the order below first).
#
#   scripts/layer-check.sh [SRC_DIR]   (default src)
set -euo pipefail
cd "$(dirname "$0")/.."
src=${1:-src}
order=(platform job log serial protocol image flash)

rank() {
  local i
  for i in "${!order[@]}"; do
    if [ "${order[$i]}" = "$1" ]; then
      echo "$i"
      return 0
    fi
  done
  return 1
}

status=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if ! rank "$folder" >/dev/null; then
    echo "layer-check: $src/$folder/ has no place in the order (${order[*]})" >&2
    status=1
  fi
done

checked=0
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  from=${file#"$src"/}
  from=${from%%/*}
  to=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([A-Za-z0-9_-]*\)\/.*/\1/p' <<<"${rest#*:}")
  [ -n "$to" ] || continue
  checked=$((checked + 1))
  from_rank=$(rank "$from") || continue
  if ! to_rank=$(rank "$to"); then
    echo "$file:$line: includes from $to/, which is no folder of the library" >&2
    status=1
  elif [ "$to_rank" -gt "$from_rank" ]; then
    echo "$file:$line: $from/ includes from $to/, a layer above it" >&2
    status=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_-]+/' "$src")

if [ "$checked" -eq 0 ]; then
  echo "layer-check: no folder includes found under $src/" >&2
  exit 1
fi
if [ "$status" -eq 0 ]; then
  echo "layer-check: $checked includes, all from the same folder or one below (${order[*]})"
fi
exit $status
