#!/usr/bin/env bash
# Every man page in the folder given renders without a single groff warning, so that a mistyped
# macro or a stray backslash is caught here rather than on a user's terminal.
set -uo pipefail
shopt -s nullglob
pages=("$1"/*.[1-8])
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
done
exit $status
