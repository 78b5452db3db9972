#!/usr/bin/env bash
# The real cleaner, copied beside its files, on a real X server of its own, driven by the
# keyboard as a user would: missing files, a clean, a close without a press, a refused sign-in.
#   run.sh BIN_DIR   (the folder with the built cleaner, its workgroup command and sample maker)
set -euo pipefail

bin=$(cd "${1:?usage: run.sh BIN_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ -z "${VZ_E2E_ON_XVFB:-}" ]; then
  # Always a display of its own, whatever the caller has: no user's desktop, no stray windows.
  # An X server that fails to come up (two runs picking one display number, a busy machine) is
  # tried again; a failure of the test itself is not.
  started=$(mktemp "${TMPDIR:-/tmp}/vz-e2e-started.XXXXXX")
  trap 'rm -f "$started"' EXIT
  for attempt in 1 2 3; do
    rm -f "$started"
    rc=0
    timeout --kill-after=10 240 env VZ_E2E_ON_XVFB="$started" \
      xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "${BASH_SOURCE[0]}" "$@" \
      </dev/null || rc=$?
    [ -e "$started" ] && exit "$rc"
    echo "e2e: the X server did not start (attempt $attempt)" >&2
    sleep 1
  done
  exit 1
fi
: >"$VZ_E2E_ON_XVFB"

export QT_QPA_PLATFORM=xcb
# A sanitizer build must still tell the cleaner's own leaks from those of the desktop libraries.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
unset WAYLAND_DISPLAY VAVEZUZODUDIVU_PASSWORD
work=$(mktemp -d "${TMPDIR:-/tmp}/vz-e2e.XXXXXX")
# No settings file of the user's may supply a password.
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "e2e: FAIL: $*" >&2
  local log
  for log in "$work"/*/cleaner.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}
step() { echo "e2e: $*"; }

sql() { timeout 20 sqlite3 -bail "$@"; }

# The id of the visible window of exactly this title, waiting for it to appear.
window() {
  local id
  id=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) || true
  [ -n "$id" ] || fail "no window \"$1\" appeared"
  echo "$id"
}
visible() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
gone() {
  local i
  for i in $(seq 300); do visible "$1" || return 0; sleep 0.1; done
  fail "window \"$1\" stayed open"
}

# Keys go where a user's would: to the window that has the keyboard focus.
press() {
  timeout 10 xdotool windowfocus --sync "$1" || fail "window $1 did not take the focus"
  timeout 10 xdotool key --clearmodifiers "$2"
}

# A bare X server has no window manager to turn a click on the close button into a request.
close() { timeout 10 python3 "$here/close_window.py" "$1" || fail "could not ask $1 to close"; }

# A fresh application folder holding a copy of the cleaner.
folder() {
  mkdir "$work/$1"
  cp "$bin/VAVEZuzOdudivu" "$work/$1/"
  echo "$work/$1"
}

# Starts the cleaner of a folder from elsewhere; its own folder is where it must look.
start() {
  local dir=$1
  shift
  (cd "$work" && exec env "$@" "$dir/VAVEZuzOdudivu" </dev/null >"$dir/cleaner.log" 2>&1) &
  pid=$!
  pids+=("$pid")
}

# Sets rc to the exit status of the cleaner, which must end within a few seconds. Not run in a
# subshell: only this shell can wait for its child.
ended() {
  local i
  for i in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "the cleaner did not end"
  fi
  rc=0
  wait "$pid" || rc=$?
  ! grep -Eq 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$dir/cleaner.log" ||
    fail "the sanitizers found a fault"
}

good_setup() {
  "$bin/VAVEZuzOdudivu-sample" "$1/ZA_ZELPH.mdb" --cards 30 --orphans 7 --awkward
  printf '%s\n' "$password" | "$bin/VAVEZuzOdudivu-workgroup" "$1/ZA_ZELPH.mdw" ZA_ENTITY
}

password="e2e-$$-$RANDOM"
kept_pictures="SELECT coalesce(group_concat(Picture_ID, ' '), '') FROM (SELECT Picture_ID
  FROM Card_Picture p WHERE p.Card_Name IS NULL OR p.Card_Name = 'dorvelap1891aks'
  OR EXISTS (SELECT 1 FROM Card_Info c WHERE c.Card_Name = p.Card_Name COLLATE BINARY)
  ORDER BY Picture_ID)"
all_pictures="SELECT coalesce(group_concat(Picture_ID, ' '), '') FROM
  (SELECT Picture_ID FROM Card_Picture ORDER BY Picture_ID)"
picture_count="SELECT count(*) FROM Card_Picture"
cards="SELECT group_concat(quote(Card_Name), ' ') FROM (SELECT Card_Name FROM Card_Info
  ORDER BY Card_Name)"

step "no database files: the warning, then the end, never the window"
dir=$(folder missing)
start "$dir"
(
  while kill -0 "$pid" 2>/dev/null; do
    visible "ZIDUVud Database Cleaner" && echo seen >>"$dir/seen"
    sleep 0.05
  done
) &
watcher=$!
box=$(window "File Not Found")
press "$box" Return
ended
wait "$watcher" || true
[ "$rc" -ne 0 ] || fail "the cleaner ended with status 0 after a missing file"
[ ! -e "$dir/seen" ] || fail "the cleaner window appeared although a file is missing"

step "a good set-up: Clean deletes exactly the orphan pictures"
dir=$(folder clean)
good_setup "$dir"
sql "$dir/ZA_ZELPH.mdb" ".backup '$work/before.mdb'"
expected=$(sql "$work/before.mdb" "$kept_pictures")
expected_count=$(wc -w <<<"$expected")
[ "$expected_count" -lt "$(sql "$work/before.mdb" "$picture_count")" ] ||
  fail "the sample database holds no orphans"
cards_before=$(sql "$work/before.mdb" "$cards")
start "$dir" VAVEZUZODUDIVU_PASSWORD="$password"
win=$(window "ZIDUVud Database Cleaner")
! visible VAVEZuzOdudivu || fail "a box appeared at the start of a good set-up"
xprop -id "$win" _NET_WM_ICON | grep -q 'Icon (16 x 16)' || fail "the window shows no 16x16 icon"
[ "$(sql "$dir/ZA_ZELPH.mdb" "$all_pictures")" = "$(sql "$work/before.mdb" "$all_pictures")" ] ||
  fail "pictures changed before the press"
press "$win" space
for i in $(seq 300); do
  [ "$(sql "$dir/ZA_ZELPH.mdb" "$picture_count")" -eq "$expected_count" ] && break
  sleep 0.1
done
! visible VAVEZuzOdudivu || fail "the press showed a box"
if [ -n "${VZ_E2E_SCREENSHOT:-}" ]; then
  sleep 0.3
  import -window "$win" "$VZ_E2E_SCREENSHOT"
fi
close "$win"
ended
[ "$rc" -eq 0 ] || fail "the cleaner ended with status $rc after its window was closed"
[ "$(sql "$dir/ZA_ZELPH.mdb" "$all_pictures")" = "$expected" ] ||
  fail "pictures left: $(sql "$dir/ZA_ZELPH.mdb" "$all_pictures"); expected: $expected"
[ "$(sql "$dir/ZA_ZELPH.mdb" "$cards")" = "$cards_before" ] || fail "the cards changed"
[ "$(sql "$dir/ZA_ZELPH.mdb" 'PRAGMA integrity_check')" = ok ] || fail "the database is damaged"
[ "$(sql "$dir/ZA_ZELPH.mdb" 'PRAGMA journal_mode')" = wal ] || fail "the journal mode changed"

step "closing the window before any press changes nothing"
dir=$(folder untouched)
good_setup "$dir"
sql "$dir/ZA_ZELPH.mdb" .dump >"$work/untouched-before.sql"
start "$dir" VAVEZUZODUDIVU_PASSWORD="$password"
close "$(window "ZIDUVud Database Cleaner")"
ended
[ "$rc" -eq 0 ] || fail "the cleaner ended with status $rc after its window was closed"
sql "$dir/ZA_ZELPH.mdb" .dump | cmp -s - "$work/untouched-before.sql" || fail "the database changed"

step "a refused sign-in: the load error box, the window all the same, a press fails alone"
dir=$(folder refused)
good_setup "$dir"
sql "$dir/ZA_ZELPH.mdb" .dump >"$work/refused-before.sql"
start "$dir" VAVEZUZODUDIVU_PASSWORD="not-$password"
box=$(window VAVEZuzOdudivu)
! visible "ZIDUVud Database Cleaner" || fail "the window appeared before the load error box went"
press "$box" Return
gone VAVEZuzOdudivu
win=$(window "ZIDUVud Database Cleaner")
press "$win" space
box=$(window VAVEZuzOdudivu)
press "$box" Return
gone VAVEZuzOdudivu
visible "ZIDUVud Database Cleaner" || fail "the window went with the error of the press"
close "$win"
ended
[ "$rc" -eq 0 ] || fail "the cleaner ended with status $rc after its window was closed"
sql "$dir/ZA_ZELPH.mdb" .dump | cmp -s - "$work/refused-before.sql" || fail "the database changed"

step "passed"
