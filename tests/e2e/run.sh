#!/usr/bin/env bash
# The real cleaner, copied beside its files, on a real X server of its own, driven by the
# keyboard as a user would: missing files, a clean, a close without a press, a refused sign-in,
# stop signals, and a close and a SIGTERM in the middle of a long sweep.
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

# The ids of the visible windows of exactly this title: status 1 when there are none, 2 when
# xdotool keeps failing. It dies of an X error when a window goes away while it looks (a program
# starting or ending makes and drops windows of its own): such a search is tried again.
search() {
  local out attempt rc err="$work/xdotool.$BASHPID.err"
  for attempt in $(seq 20); do
    rc=0
    out=$(timeout 10 xdotool search --onlyvisible --name "^$1\$" 2>"$err") || rc=$?
    [ "$rc" -eq 0 ] && { printf '%s\n' "$out"; return 0; }
    [ "$rc" -eq 1 ] && [ ! -s "$err" ] && return 1
    sleep 0.05
  done
  cat "$err" >&2
  return 2
}
# The id of the visible window of exactly this title, waiting for it to appear.
window() {
  local ids i rc
  for i in $(seq 300); do
    rc=0
    ids=$(search "$1") || rc=$?
    if [ "$rc" -eq 0 ]; then
      echo "${ids%%$'\n'*}"
      return 0
    fi
    [ "$rc" -eq 1 ] || fail "xdotool could not search the windows"
    sleep 0.1
  done
  fail "no window \"$1\" appeared"
}
visible() {
  local rc=0
  search "$1" >/dev/null || rc=$?
  [ "$rc" -le 1 ] || fail "xdotool could not search the windows"
  return "$rc"
}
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
  sanitizers_quiet
}
sanitizers_quiet() {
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
# Read whole: a grep -q that quits early would make xprop die of SIGPIPE, a failure under pipefail.
icons=$(xprop -id "$win" _NET_WM_ICON) || fail "could not read the window's icons"
[[ $icons == *'Icon (16 x 16)'* ]] || fail "the window shows no 16x16 icon"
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

step "no core dumps; SIGTERM, SIGINT and SIGHUP end an idle cleaner as a close does"
for sig in TERM INT HUP; do
  dir=$(folder "idle-$sig")
  good_setup "$dir"
  sql "$dir/ZA_ZELPH.mdb" .dump >"$work/idle-before.sql"
  start "$dir" VAVEZUZODUDIVU_PASSWORD="$password"
  window "ZIDUVud Database Cleaner" >/dev/null
  grep -Eq '^Max core file size +0 +0 ' "/proc/$pid/limits" || fail "core dumps are not off"
  # A process that may not dump is owned by root in /proc; only a user other than root sees it.
  [ "$(id -u)" -eq 0 ] || [ "$(stat -c %u "/proc/$pid")" -eq 0 ] || fail "the process is dumpable"
  kill "-$sig" "$pid"
  ended
  [ "$rc" -eq 0 ] || fail "the cleaner ended with status $rc after SIG$sig"
  sql "$dir/ZA_ZELPH.mdb" .dump | cmp -s - "$work/idle-before.sql" || fail "the database changed"
done

# A million cards with a tenth as many orphans: seconds of sweeping, long enough to stop in.
big_cards=1000000
big_orphans=100000
"$bin/VAVEZuzOdudivu-sample" "$work/big.mdb" --cards "$big_cards" --orphans "$big_orphans"
printf '%s\n' "$password" | "$bin/VAVEZuzOdudivu-workgroup" "$work/big.mdw" ZA_ENTITY
big_folder() {
  local d
  d=$(folder "$1")
  cp "$work/big.mdb" "$d/ZA_ZELPH.mdb"
  # Not the first sync of the press: that would time the copy's write-back, not the cleaner.
  sync "$d/ZA_ZELPH.mdb"
  cp "$work/big.mdw" "$d/ZA_ZELPH.mdw"
  echo "$d"
}
orphans_left() { echo $(($(sql "$1/ZA_ZELPH.mdb" "$picture_count") - big_cards)); }
now_ms() { date +%s%3N; }

# Parts of the window as drawn, cut out of a picture of it: the status label, the button.
status_shot() { import -window "$1" png:- | convert png:- -crop 170x51+9+52 +repage "$2"; }
button_shot() { import -window "$1" png:- | convert png:- -crop 97x22+191+67 +repage "$2"; }
same_picture() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }

# Presses Clean and waits until the press has ended: the database holds the expected number of
# pictures and the button is drawn as before the press again (it is out of use while a sweep
# runs, and comes back in the same moment as the final status).
press_to_end() {
  local win=$1 d=$2 pictures=$3 shot=${4:-} i
  button_shot "$win" "$work/button-before.png"
  [ -z "$shot" ] || status_shot "$win" "$work/status-before.png"
  press "$win" space
  if [ -n "$shot" ]; then
    # A picture mid-way: the window as drawn while the sweep runs, which must not be the end.
    sleep 0.5
    [ "$(xdotool getwindowname "$win")" = "ZIDUVud Database Cleaner" ] || fail "the window is gone"
    import -window "$win" "$shots/mid-sweep-$shot.png"
    [ "$(sql "$d/ZA_ZELPH.mdb" "$picture_count")" -gt "$pictures" ] ||
      fail "the sweep was over before the picture mid-way"
    convert "$shots/mid-sweep-$shot.png" -crop 170x51+9+52 +repage "$work/progress-$shot.png"
    same_picture "$work/progress-$shot.png" "$work/reference-$rest.png" &&
      fail "the status mid-sweep showed the final text"
    same_picture "$work/progress-$shot.png" "$work/status-before.png" &&
      fail "the status showed nothing mid-sweep"
    button_shot "$win" "$work/button-now.png"
    same_picture "$work/button-now.png" "$work/button-before.png" &&
      fail "Clean was drawn as usable mid-sweep"
  fi
  for i in $(seq 600); do
    if [ "$(sql "$d/ZA_ZELPH.mdb" "$picture_count")" -eq "$pictures" ]; then
      button_shot "$win" "$work/button-now.png"
      same_picture "$work/button-now.png" "$work/button-before.png" && return 0
    fi
    sleep 0.1
  done
  fail "the press did not end"
}

# The status that a finished press of N deletions shows, drawn by the real cleaner on a small
# database with exactly N orphans.
reference_status() {
  local d w
  # Two stops may leave the same number of orphans: the picture drawn for the first serves both.
  [ ! -e "$work/reference-$1.png" ] || return 0
  d=$(folder "reference-$1")
  "$bin/VAVEZuzOdudivu-sample" "$d/ZA_ZELPH.mdb" --cards 1 --orphans "$1"
  cp "$work/big.mdw" "$d/ZA_ZELPH.mdw"
  start "$d" VAVEZUZODUDIVU_PASSWORD="$password"
  w=$(window "ZIDUVud Database Cleaner")
  press_to_end "$w" "$d" 1
  status_shot "$w" "$work/reference-$1.png"
  close "$w"
  ended
  [ "$rc" -eq 0 ] || fail "the reference cleaner ended with status $rc"
}

# Starts a long sweep, stops it with the given action a second after its first deletions (or
# VZ_E2E_STOP_AFTER seconds after them) and measures how long the cleaner takes to end: the
# sweep's steps keep the log that the stop then gives back small, however late the stop.
stop_mid_sweep() {
  local how=$1 win t0 t1 i watchdog
  dir=$(big_folder "stop-$how")
  start "$dir" VAVEZUZODUDIVU_PASSWORD="$password"
  win=$(window "ZIDUVud Database Cleaner")
  press "$win" space
  # The log fills from the first deletion on; a query of the file would cost more than it.
  for i in $(seq 1000); do
    [ -s "$dir/ZA_ZELPH.mdb-wal" ] && break
    sleep 0.01
  done
  sleep "${VZ_E2E_STOP_AFTER:-1}"
  # Timed from the moment the request goes out (a start of Python is no part of the cleaner's
  # time) to the end of the process, as a blocking wait sees it: a zombie still answers kill -0.
  (sleep 20 && kill -KILL "$pid" 2>/dev/null) &
  watchdog=$!
  case $how in
  close) t0=$(timeout 10 python3 "$here/close_window.py" "$win" --print-time) || fail "no close" ;;
  *) t0=$(now_ms) && kill "-$how" "$pid" ;;
  esac
  rc=0
  wait "$pid" || rc=$?
  t1=$(now_ms)
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
  sanitizers_quiet
  step "  $how mid-sweep: the cleaner ended $((t1 - t0)) ms later"
  [ $((t1 - t0)) -lt 1000 ] || fail "the cleaner took $((t1 - t0)) ms to end after a $how"
  [ "$rc" -eq 0 ] || fail "the cleaner ended with status $rc after a $how mid-sweep"
  [ "$(sql "$dir/ZA_ZELPH.mdb" 'PRAGMA integrity_check')" = ok ] || fail "the database is damaged"
  [ "$(sql "$dir/ZA_ZELPH.mdb" 'PRAGMA journal_mode')" = wal ] || fail "the journal mode changed"
  [ ! -s "$dir/ZA_ZELPH.mdb-wal" ] || fail "the log was not given back"
  rest=$(orphans_left "$dir")
  [ "$rest" -gt 0 ] && [ "$rest" -lt "$big_orphans" ] ||
    fail "$rest of $big_orphans orphans left after a $how mid-sweep"
  [ "$(sql "$dir/ZA_ZELPH.mdb" "SELECT count(*) FROM Card_Info")" -eq "$big_cards" ] ||
    fail "cards were lost"
}

# The next start and press delete exactly the rest and say so.
finish_rest() {
  local win
  reference_status "$rest"
  start "$dir" VAVEZUZODUDIVU_PASSWORD="$password"
  win=$(window "ZIDUVud Database Cleaner")
  press_to_end "$win" "$dir" "$big_cards" "$1"
  status_shot "$win" "$work/final-$1.png"
  same_picture "$work/final-$1.png" "$work/reference-$rest.png" || {
    cp "$work/final-$1.png" "$work/reference-$rest.png" "$shots/" 2>/dev/null || true
    fail "the second press did not report the $rest orphans left"
  }
  close "$win"
  ended
  [ "$rc" -eq 0 ] || fail "the cleaner ended with status $rc"
}

shots=${VZ_E2E_SHOTS:-$work}
for how in ${VZ_E2E_STOPS:-close TERM}; do
  step "a $how mid-sweep stops after the deletion in progress; the next press does the rest"
  stop_mid_sweep "$how"
  finish_rest "$how"
done

step "passed"
