#!/usr/bin/env bash
# Every man page in the folder given renders without a single groff warning, so that a mistyped
# macro or a stray backslash is caught here rather than on a user's terminal. With the folder of
# the built programs too, each page lists under EXIT STATUS every status its program's --help
# lists.
set -uo pipefail
shopt -s nullglob
pages=("$1"/*.[1-8])
bin=${2:-}
if [ ${#pages[@]} -eq 0 ]; then
  echo "no man pages in $1" >&2
  exit 1
fi
status=0
for page in "${pages[@]}"; do
  if ! warnings=$(groff -man -ww -z "$page" 2>&1) || [ -n "$warnings" ]; then
    printf '%s:\n%s\n' "$page" "$warnings" >&2
    status=1
  fi
  program=$bin/$(basename "$page" | sed 's/\.[1-8]$//')
  [ -n "$bin" ] && [ -x "$program" ] || continue
  # The help's "Exit status: 0 done; 1 ...; 130 or 143 ..." up to its blank line or its end.
  help=$(QT_QPA_PLATFORM=offscreen "$program" --help | tr '\n' ' ')
  told=${help#*Exit status:}
  [ "$told" != "$help" ] || { echo "$program --help lists no exit status" >&2; status=1; continue; }
  told=${told%%  *}
  listed=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page")
  for n in $(grep -oE '\b[0-9]+\b' <<<"$told"); do
    grep -qx "\.B $n" <<<"$listed" ||
      { echo "$page lists no exit status $n, which $program --help does" >&2; status=1; }
  done
done
exit $status
