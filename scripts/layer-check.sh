#!/usr/bin/env bash
# Folders call one way. In the library, flash over image over protocol over
# serial, with log, job and platform below them all; in each tool, the order
# its table below gives. A file may include from its own folder and from the
# folders its row names (those below it); this fails on any other include of
# a folder, naming the file and line, and on a folder the table does not know
# (a new folder takes its place in the order first). Includes name the
# folder: a header of the tree included by its bare name fails, and so does
# a folder include that names no file of the tree's folder (a tool's flash/
# is not the library's src/flash/, though both may be on the include path).
#
# The tools reach outside their own tree only through the headers their rows
# name: phone-sim's framing shares the library's CRC, odm-flash's tap names
# the library's codes and its demo starts the virtual phone. Those headers
# must exist, so that a stale row fails too.
#
#   scripts/layer-check.sh [ROOT]   (default: this repository; ROOT holds
#                                    src/ and tools/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-.}

# The library: each folder may include from every folder before it.
src_order=(platform job log serial protocol image flash)

# The tools, a row per folder:
#   TREE FOLDER | FOLDERS BELOW IT (or * for all of the tree's, - for none) | OUTSIDE HEADERS
# Outside headers are TREE:INCLUDE, as the file names them. The folder "."
# is the files directly in the tool's folder (odm-flash's main.cpp on top).
# odm-flash has a folder per command over a folder per shared part; the
# outside headers sit on the rows of the folders that use them (the tap's
# protocol names, the demo's phone).
tool_table=$(
  cat <<'TABLE'
tools/phone-sim wire      | -                        |
tools/phone-sim engine    | wire                     |
tools/phone-sim faults    | wire                     |
tools/phone-sim image_gen | engine                   |
tools/phone-sim serve     | engine faults wire       |
tools/phone-sim cli       | *                        |
tools/phone-sim .         | *                        |
tools/odm-flash command_line    | -                                       |
tools/odm-flash paths           | -                                       |
tools/odm-flash troubleshooting | -                                       |
tools/odm-flash output          | troubleshooting                         |
tools/odm-flash console         | output                                  |
tools/odm-flash library         | paths                                   |
tools/odm-flash port            | paths                                   |
tools/odm-flash image_set       | paths                                   |
tools/odm-flash records         | command_line output                     |
tools/odm-flash inspect         | command_line image_set output           |
tools/odm-flash explain         | command_line output troubleshooting     |
tools/odm-flash tap             | command_line output                     | src:protocol/crc.h src:protocol/protocol_names.h src:protocol/answer_tables.h src:protocol/DownloadProtocol.h
tools/odm-flash flash           | command_line console image_set inspect library output paths port records troubleshooting |
tools/odm-flash station         | command_line console flash image_set inspect library output paths port records |
tools/odm-flash demo            | command_line console image_set library output paths records | tools/phone-sim:engine/phone_state.h tools/phone-sim:image_gen/image_gen.h tools/phone-sim:serve/phone_sim.h
tools/odm-flash .               | *                                       |
TABLE
)

declare -A below outside known
trees=(src)
for i in "${!src_order[@]}"; do
  known["src ${src_order[$i]}"]=1
  below["src ${src_order[$i]}"]="${src_order[*]:0:$i}"
done
while IFS='|' read -r key uses heads; do
  read -r tree folder <<<"$key"
  [[ " ${trees[*]} " == *" $tree "* ]] || trees+=("$tree")
  known["$tree $folder"]=1
  read -r -a words <<<"$uses"
  below["$tree $folder"]=${words[*]}
  read -r -a words <<<"$heads"
  outside["$tree $folder"]=${words[*]:-}
done <<<"$tool_table"

status=0
complain() {
  echo "$1" >&2
  status=1
}

# Every outside header a row names must exist.
for key in "${!outside[@]}"; do
  for head in ${outside[$key]}; do
    [ -f "$root/${head%%:*}/${head#*:}" ] || complain "layer-check: ${key% *} names ${head#*:} of ${head%%:*}/, which has no such file"
  done
done

# May a file of tree/folder include "to/..." (the whole include is name)?
allowed() {  # tree folder to name
  local key="$1 $2" head
  [ "$3" = "$2" ] && return 0
  if [ -n "${known["$1 $3"]:-}" ] && [ "$3" != . ]; then
    [ "${below[$key]}" = "*" ] && return 0
    [[ " ${below[$key]} " == *" $3 "* ]] && return 0
    return 1
  fi
  for head in ${outside[$key]:-}; do
    [ "${head#*:}" = "$4" ] && return 0
  done
  return 1
}

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)"'
checked=0
for tree in "${trees[@]}"; do
  dir=$root/$tree
  [ -d "$dir" ] || complain "layer-check: $dir/ is missing"
  [ -d "$dir" ] || continue
  for sub in "$dir"/*/; do
    [ -d "$sub" ] || continue
    folder=$(basename "$sub")
    [ -n "${known["$tree $folder"]:-}" ] || complain "layer-check: $tree/$folder/ has no place in the order of $tree/"
  done
  declare -A header_at=()
  while IFS= read -r head; do
    header_at[${head##*/}]=${head#"$dir"/}
  done < <(find "$dir" -name '*.h')
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    from=${file#"$dir"/}
    if [[ "$from" == */* ]]; then from=${from%%/*}; else from=.; fi
    [[ "${rest#*:}" =~ $include_re ]] || continue
    name=${BASH_REMATCH[1]}
    if [[ "$name" != */* ]]; then
      [ -z "${header_at[$name]:-}" ] || complain "$file:$line: includes $name by its bare name; name its folder: \"${header_at[$name]}\""
      continue
    fi
    to=${name%%/*}
    checked=$((checked + 1))
    [ -n "${known["$tree $from"]:-}" ] || continue
    if [ -n "${known["$tree $to"]:-}" ] && [ "$to" != . ] && [ ! -f "$dir/$name" ]; then
      complain "$file:$line: includes $name, which is no file of $tree/$to/"
    elif allowed "$tree" "$from" "$to" "$name"; then
      continue
    elif [ -n "${known["$tree $to"]:-}" ]; then
      complain "$file:$line: $from/ includes from $to/, which is not below it in $tree/"
    else
      complain "$file:$line: includes $name, which is no folder of $tree/ nor a header its row allows"
    fi
  done < <(grep -rnE "$include_re" "$dir")
  unset header_at
done

if [ "$checked" -eq 0 ]; then
  echo "layer-check: no folder includes found under $root/" >&2
  exit 1
fi
if [ "$status" -eq 0 ]; then
  echo "layer-check: $checked includes in ${trees[*]}, all from the same folder or one below"
fi
exit $status
