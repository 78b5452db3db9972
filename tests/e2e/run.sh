#!/usr/bin/env bash
# The real cleaner, copied beside its files, on a real X server of its own, driven by the
# keyboard as a user would: missing files, a clean, a close without a press, a refused sign-in,
# stop signals, and a close and a SIGTERM in the middle of a long sweep.
#   run.sh BIN_DIR   (the folder with the built cleaner, its workgroup command and sample maker)
set -euo pipefail

bin=$(cd "${1:?usage: run.sh BIN_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ -z "${VZ_E2E_ON_DISPLAY:-}" ]; then
  # Always a display of its own, whatever the caller has: no user's desktop, no stray windows.
  # The suite's own limit lies under ctest's TIMEOUT (tests/CMakeLists.txt), so that a hang
  # still ends with the cleaners and the X server gone.
  exec "$here/../../scripts/own-display" timeout --kill-after=30 "${VZ_E2E_LIMIT:-840}" \
    env VZ_E2E_ON_DISPLAY=1 bash "${BASH_SOURCE[0]}" "$@" </dev/null
fi

export QT_QPA_PLATFORM=xcb
# A sanitizer build must still tell the cleaner's own leaks from those of the desktop libraries.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
unset WAYLAND_DISPLAY VAVEZUZODUDIVU_PASSWORD
work=$(mktemp -d "${TMPDIR:-/tmp}/vz-e2e.XXXXXX")
# No settings file of the user's may supply a password, nor any keyring of theirs: the session
# bus is one that is not there, until a step starts a keyring of its own.
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-session-bus
mkdir -m 700 "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# The suite's limit ends it with SIGTERM: the clean-up must run then too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "e2e: FAIL: $*" >&2
  local log
  for log in "$work"/*/cleaner.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}
step() { echo "e2e: $*"; }

# Every wait below is for something to happen, up to a limit in seconds of wall time: a
# sanitizer build on a busy machine is many times slower than a plain one at rest, and a wait
# that gives up early is a false failure, while one that is met ends at once. The limits only
# keep a fault from holding the suite; each stays well under the suite's own.
appear_within=120 # a window to show or go, a cleaner to end, a deletion to begin
sweep_within=300  # a press over a million cards to end
tool_within=120   # one run of sqlite3, xdotool or Python that should take a moment
# A stop mid-sweep must end the cleaner in less than half the time that the press doing the
# rest then takes in the same run, a walk over every row: a stop noticed only at the sweep's
# end would wait out most of such a walk (and leave no orphans, checked too). Both slow down
# together on a busy machine, so the comparison holds there, where a fixed number of
# milliseconds does not. The time itself is reported; VZ_E2E_END_WITHIN_MS=N also demands it
# under N ms (the one second of docs/design.md, on a machine at rest).
end_within_ms=${VZ_E2E_END_WITHIN_MS:-}

now_ms() {
  local us=${EPOCHREALTIME/[.,]/}
  echo $((us / 1000))
}
# within SECONDS COMMAND...: runs COMMAND every $step seconds (0.1 unless set) until it
# succeeds; status 1 when the time is up first.
within() {
  local deadline=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep "${step:-0.1}"
  done
}

sql() { timeout "$tool_within" sqlite3 -bail "$@"; }

# The ids of the visible windows of exactly this title: status 1 when there are none, 2 when
# xdotool keeps failing. It dies of an X error when a window goes away while it looks (a program
# starting or ending makes and drops windows of its own): such a search is tried again.
search() {
  local out rc err="$work/xdotool.$BASHPID.err" deadline=$(($(now_ms) + tool_within * 1000))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    rc=0
    out=$(timeout "$tool_within" xdotool search --onlyvisible --name "^$1\$" 2>"$err") || rc=$?
    [ "$rc" -eq 0 ] && { printf '%s\n' "$out"; return 0; }
    [ "$rc" -eq 1 ] && [ ! -s "$err" ] && return 1
    sleep 0.05
  done
  cat "$err" >&2
  return 2
}
# The id of the visible window of exactly this title, waiting for it to appear. Callers assign
# it before use: a failure inside $(...) ends only that subshell.
window() {
  local ids rc deadline=$(($(now_ms) + appear_within * 1000))
  while :; do
    rc=0
    ids=$(search "$1") || rc=$?
    if [ "$rc" -eq 0 ]; then
      echo "${ids%%$'\n'*}"
      return 0
    fi
    [ "$rc" -eq 1 ] || fail "xdotool could not search the windows"
    [ "$(now_ms)" -lt "$deadline" ] || fail "no window \"$1\" appeared within $appear_within s"
    sleep 0.1
  done
}
visible() {
  local rc=0
  search "$1" >/dev/null || rc=$?
  [ "$rc" -le 1 ] || fail "xdotool could not search the windows"
  return "$rc"
}
hidden() { ! visible "$1"; }
gone() { within "$appear_within" hidden "$1" || fail "window \"$1\" stayed open"; }

# Keys go where a user's would: to the window that has the keyboard focus.
press() {
  timeout "$tool_within" xdotool windowfocus --sync "$1" || fail "window $1 did not take the focus"
  timeout "$tool_within" xdotool key --clearmodifiers "$2"
}

# Text typed where a user's would go: into the window that has the keyboard focus.
type_into() {
  timeout "$tool_within" xdotool windowfocus --sync "$1" || fail "window $1 did not take the focus"
  timeout "$tool_within" xdotool type --delay 10 "$2"
}

# A bare X server has no window manager to turn a click on the close button into a request.
close() {
  timeout "$tool_within" python3 "$here/close_window.py" "$1" || fail "could not ask $1 to close"
}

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

gone_process() { ! kill -0 "$pid" 2>/dev/null; }
# Sets rc to the exit status of the cleaner, which must end. Not run in a subshell: only this
# shell can wait for its child.
ended() {
  within "$appear_within" gone_process || {
    kill -KILL "$pid"
    fail "the cleaner did not end within $appear_within s"
  }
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
  printf '%s\n' "$password" | "$bin/VAVEZuzOdudivu-workgroup" "$1/ZA_ZELPH.mdw" ZA_ENTITY >/dev/null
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

# Parts of the window as drawn, cut out of a picture of it: the status label, the button.
status_box=170x51+9+52
button_box=97x22+191+67
status_shot() { import -window "$1" png:- | convert png:- -crop "$status_box" +repage "$2"; }
button_shot() { import -window "$1" png:- | convert png:- -crop "$button_box" +repage "$2"; }
same_picture() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }
# A window is visible before it is drawn: until then the button's part is of one colour.
button_drawn() { button_shot "$1" "$2" && [ "$(identify -format %k "$2")" -gt 1 ]; }

# Presses Clean and waits until the press has ended: the database holds the expected number of
# pictures and the button is drawn as before the press again (it is out of use while a sweep
# runs, and comes back in the same moment as the final status). With a name, also a picture of
# the window mid-way, which must show the sweep at work, not its end.
press_to_end() {
  local win=$1 d=$2 pictures=$3 shot=${4:-}
  within "$appear_within" button_drawn "$win" "$work/button-before.png" ||
    fail "the window was not drawn within $appear_within s"
  [ -z "$shot" ] || status_shot "$win" "$work/status-before.png"
  press "$win" space
  if [ -n "$shot" ]; then
    # Taken as soon as the status has changed; the count read after it tells whether the sweep
    # was still at work then. Status and button are cut out of that one picture.
    within "$appear_within" progress_drawn "$win" "$shots/mid-sweep-$shot.png" \
      "$work/progress-$shot.png" || fail "the status showed nothing mid-sweep"
    [ "$(sql "$d/ZA_ZELPH.mdb" "$picture_count")" -gt "$pictures" ] ||
      fail "the sweep was over before the picture mid-way"
    same_picture "$work/progress-$shot.png" "$work/reference-$rest.png" &&
      fail "the status mid-sweep showed the final text"
    convert "$shots/mid-sweep-$shot.png" -crop "$button_box" +repage "$work/button-now.png"
    same_picture "$work/button-now.png" "$work/button-before.png" &&
      fail "Clean was drawn as usable mid-sweep"
  fi
  within "$sweep_within" press_ended "$win" "$d" "$pictures" ||
    fail "the press did not end within $sweep_within s"
}
# A picture of the window whose status differs from the one before the press.
progress_drawn() {
  [ "$(xdotool getwindowname "$1")" = "ZIDUVud Database Cleaner" ] || fail "the window is gone"
  import -window "$1" "$2" && convert "$2" -crop "$status_box" +repage "$3" &&
    ! same_picture "$3" "$work/status-before.png"
}
press_ended() {
  visible VAVEZuzOdudivu && fail "the press showed a box"
  [ "$(sql "$2/ZA_ZELPH.mdb" "$picture_count")" -eq "$3" ] &&
    button_shot "$1" "$work/button-now.png" &&
    same_picture "$work/button-now.png" "$work/button-before.png"
}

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

step "Choose Folder...: the folder chooser, the password dialog, both remembered"
dir=$(folder chooser)
data=$work/chooser-data
mkdir "$data"
good_setup "$data"
start "$dir"
box=$(window "File Not Found")
[ -z "${VZ_E2E_SHOTS:-}" ] || import -window "$box" "$VZ_E2E_SHOTS/file-not-found.png"
# OK holds the focus, as in a box of one button; the next button is "Choose Folder...".
press "$box" Tab
press "$box" space
chooser=$(window "Choose the folder of ZA_ZELPH.mdb and ZA_ZELPH.mdw")
type_into "$chooser" "$data"
press "$chooser" Return
prompt=$(window VAVEZuzOdudivu)
[ -z "${VZ_E2E_SHOTS:-}" ] || import -window "$prompt" "$VZ_E2E_SHOTS/password.png"
type_into "$prompt" "$password"
# From the field to "Remember it", ticked; Return takes the dialog's OK.
press "$prompt" Tab
press "$prompt" space
press "$prompt" Return
win=$(window "ZIDUVud Database Cleaner")
conf=$XDG_CONFIG_HOME/VAVEZuzOdudivu/VAVEZuzOdudivu.conf
grep -qxF "folder=$data" "$conf" || fail "the chosen folder was not stored: $(cat "$conf")"
grep -qxF "password=$password" "$conf" || fail "the password was not remembered"
[ "$(stat -c %a "$conf")" = 600 ] || fail "the settings file is readable by others"
expected=$(sql "$data/ZA_ZELPH.mdb" "$kept_pictures")
press_to_end "$win" "$data" "$(wc -w <<<"$expected")"
close "$win"
ended
[ "$rc" -eq 0 ] || fail "the cleaner ended with status $rc after its window was closed"
[ "$(sql "$data/ZA_ZELPH.mdb" "$all_pictures")" = "$expected" ] || fail "the chosen folder was not cleaned"
# The next start finds both settings: no box, no dialog.
start "$dir"
win=$(window "ZIDUVud Database Cleaner")
! visible VAVEZuzOdudivu || fail "a box appeared at a start with both settings stored"
! visible "File Not Found" || fail "the stored folder was not used"
close "$win"
ended
[ "$rc" -eq 0 ] || fail "the cleaner ended with status $rc"
# --folder comes before the stored folder: an empty one is searched, and OK ends the start.
mkdir "$work/chooser-empty"
(cd "$work" && exec "$dir/VAVEZuzOdudivu" --folder chooser-empty </dev/null >"$dir/cleaner.log" 2>&1) &
pid=$!
pids+=("$pid")
box=$(window "File Not Found")
press "$box" Return
ended
[ "$rc" -eq 1 ] || fail "the cleaner ended with status $rc after a missing file"
rm "$conf"

# A desktop keyring of the suite's own: gnome-keyring-daemon, unlocked, on a bus of its own that
# starts nothing by itself.
start_keyring() {
  local conf=$work/keyring/bus.conf
  mkdir -p "$work/keyring/home/data" && mkdir -m 700 "$work/keyring/run"
  printf '%s\n' '<busconfig><type>session</type><listen>unix:path='"$work"'/keyring/bus</listen>' \
    '<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>' \
    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>' >"$conf"
  dbus-daemon --config-file="$conf" --nofork --print-address=1 >"$work/keyring/address" \
    2>"$work/keyring/bus.log" &
  keyring_pids=("$!")
  within "$appear_within" test -s "$work/keyring/address" || fail "no D-Bus session bus started"
  keyring_bus=$(head -n 1 "$work/keyring/address")
  (printf '%s' "e2e-unlock-$$" | exec env HOME="$work/keyring/home" \
    XDG_DATA_HOME="$work/keyring/home/data" XDG_RUNTIME_DIR="$work/keyring/run" \
    DBUS_SESSION_BUS_ADDRESS="$keyring_bus" gnome-keyring-daemon --foreground --unlock \
    --components=secrets >"$work/keyring/daemon.log" 2>&1) &
  keyring_pids+=("$!")
  pids+=("${keyring_pids[@]}")
  within "$appear_within" keyring_up || fail "the keyring did not start: $(cat "$work/keyring/daemon.log")"
}
stop_keyring() {
  kill "${keyring_pids[@]}" 2>/dev/null || true
  wait "${keyring_pids[@]}" 2>/dev/null || true
}
keyring_up() {
  DBUS_SESSION_BUS_ADDRESS=$keyring_bus timeout "$tool_within" dbus-send --session --print-reply \
    --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
kept_entry() {
  DBUS_SESSION_BUS_ADDRESS=$keyring_bus timeout "$tool_within" secret-tool lookup server VAVEZuzOdudivu user ZA_ENTITY
}
# The whole screen: a popup menu is a window of its own, beside the cleaner's.
screen_shot() { [ -z "${VZ_E2E_SHOTS:-}" ] || import -window root "$VZ_E2E_SHOTS/$1.png"; }
# A window of the cleaner's other than its own: the menu it pops up.
popup_open() { timeout "$tool_within" xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qvx "$1"; }

step "the menu: the password remembered in the keyring, keeping turned on, a press, its rows put back"
start_keyring
dir=$(folder menu)
good_setup "$dir"
expected_all=$(sql "$dir/ZA_ZELPH.mdb" "$all_pictures")
expected=$(sql "$dir/ZA_ZELPH.mdb" "$kept_pictures")
start "$dir" DBUS_SESSION_BUS_ADDRESS="$keyring_bus"
prompt=$(window VAVEZuzOdudivu)
screen_shot password-keyring
type_into "$prompt" "$password"
press "$prompt" Tab
press "$prompt" space
press "$prompt" Return
win=$(window "ZIDUVud Database Cleaner")
[ "$(kept_entry)" = "$password" ] || fail "the password was not remembered in the keyring"
! grep -q '^password=' "$conf" 2>/dev/null || fail "the password was written to the settings file"
within "$appear_within" button_drawn "$win" "$work/button-menu.png" || fail "the window was not drawn"
# The Menu key opens the menu over the button; K ticks Keep Deleted Rows, stored at once.
press "$win" Menu
within "$appear_within" popup_open "$win" || fail "the Menu key opened no menu"
screen_shot menu
timeout "$tool_within" xdotool key --clearmodifiers k
within "$appear_within" grep -qx 'keep=true' "$conf" || fail "Keep Deleted Rows was not stored"
press_to_end "$win" "$dir" "$(wc -w <<<"$expected")"
[ "$(sql "$dir/ZA_ZELPH.mdb" "$all_pictures")" = "$expected" ] || fail "the press did not clean"
ls "$XDG_DATA_HOME"/VAVEZuzOdudivu/kept/ZA_ZELPH.mdb-*.sqlite >/dev/null || fail "the press kept nothing"
# Shift+F10 opens it too; P: Put Back Rows..., the press's recovery file, newest first.
press "$win" shift+F10
within "$appear_within" popup_open "$win" || fail "Shift+F10 opened no menu"
timeout "$tool_within" xdotool key --clearmodifiers p
list=$(window "Put Back Rows")
screen_shot put-back-list
press "$list" Return
put_back() { [ "$(sql "$dir/ZA_ZELPH.mdb" "$all_pictures")" = "$expected_all" ]; }
within "$sweep_within" put_back || fail "the rows were not put back"
box=$(window "Put Back Rows")
screen_shot put-back-result
press "$box" Return
gone "Put Back Rows"
# Ctrl+Q closes the window, as in any desktop program.
press "$win" ctrl+q
ended
[ "$rc" -eq 0 ] || fail "the cleaner ended with status $rc after Ctrl+Q"
[ "$(sql "$dir/ZA_ZELPH.mdb" 'PRAGMA integrity_check')" = ok ] || fail "the database is damaged"
# The next start signs in with the keyring's password: no dialog.
start "$dir" DBUS_SESSION_BUS_ADDRESS="$keyring_bus"
win=$(window "ZIDUVud Database Cleaner")
! visible VAVEZuzOdudivu || fail "a box appeared at a start with the password in the keyring"
press "$win" ctrl+w
ended
[ "$rc" -eq 0 ] || fail "the cleaner ended with status $rc after Ctrl+W"
stop_keyring
rm -f "$conf"

step "on a dark desktop palette the texts stay readable"
dir=$(folder dark)
good_setup "$dir"
mkdir -p "$work/dark-config"
cat >"$work/dark-config/kdeglobals" <<'EOF2'
[Colors:Window]
BackgroundNormal=35,38,41
ForegroundNormal=239,240,241
[Colors:View]
BackgroundNormal=27,30,32
ForegroundNormal=239,240,241
[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=239,240,241
[Colors:Tooltip]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
EOF2
# Qt's own KDE theme reads the palette of kdeglobals, as on a Plasma desktop set to dark.
start "$dir" VAVEZUZODUDIVU_PASSWORD="$password" XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 \
  XDG_CONFIG_HOME="$work/dark-config"
win=$(window "ZIDUVud Database Cleaner")
press_to_end "$win" "$dir" "$(sql "$dir/ZA_ZELPH.mdb" "$kept_pictures" | wc -w)"
import -window "$win" "$work/dark.png"
[ -z "${VZ_E2E_SHOTS:-}" ] || cp "$work/dark.png" "$VZ_E2E_SHOTS/dark.png"
# The window is dark where no text is: the palette took.
[ "$(convert "$work/dark.png" -crop 4x4+1+1 -colorspace gray -format '%[fx:int(255*mean)]' info:)" -lt 80 ] ||
  fail "the dark palette did not take"
press "$win" Menu
within "$appear_within" popup_open "$win" || fail "the Menu key opened no menu"
screen_shot menu-dark
timeout "$tool_within" xdotool key --clearmodifiers Escape
close "$win"
ended
[ "$rc" -eq 0 ] || fail "the cleaner ended with status $rc"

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
press_to_end "$win" "$dir" "$expected_count"
[ -z "${VZ_E2E_SCREENSHOT:-}" ] || import -window "$win" "$VZ_E2E_SCREENSHOT"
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
win=$(window "ZIDUVud Database Cleaner")
close "$win"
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
printf '%s\n' "$password" | "$bin/VAVEZuzOdudivu-workgroup" "$work/big.mdw" ZA_ENTITY >/dev/null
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
some_deleted() { [ "$(orphans_left "$1")" -lt "$big_orphans" ]; }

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

# Starts a long sweep, stops it with the given action once its first step has committed (and
# VZ_E2E_STOP_AFTER seconds more, when set) and measures how long the cleaner takes to end: the
# sweep's steps keep the log that the stop then gives back small, however late the stop.
stop_mid_sweep() {
  local how=$1 win t0 t1 watchdog
  dir=$(big_folder "stop-$how")
  start "$dir" VAVEZUZODUDIVU_PASSWORD="$password"
  win=$(window "ZIDUVud Database Cleaner")
  press "$win" space
  # The log fills from the first deletion on; once a step has committed, some orphans are gone
  # for good, and the stop comes in the middle of the sweep, whatever the machine's speed.
  step=0.01 within "$appear_within" test -s "$dir/ZA_ZELPH.mdb-wal" ||
    fail "no deletion began within $appear_within s of the press"
  step=0.05 within "$appear_within" some_deleted "$dir" ||
    fail "no step of the sweep committed within $appear_within s of the press"
  [ -z "${VZ_E2E_STOP_AFTER:-}" ] || sleep "$VZ_E2E_STOP_AFTER"
  # Timed from the moment the request goes out (a start of Python is no part of the cleaner's
  # time) to the end of the process, as a blocking wait sees it: a zombie still answers kill -0.
  # The watchdog only keeps a cleaner that never ends from holding the suite. It waits on a fifo
  # that nobody writes, not in a sleep of its own that would outlive it.
  mkfifo "$work/never-$how"
  (read -r -t "$appear_within" <>"$work/never-$how" || kill -KILL "$pid" 2>/dev/null) &
  watchdog=$!
  case $how in
  close)
    t0=$(timeout "$tool_within" python3 "$here/close_window.py" "$win" --print-time) ||
      fail "no close"
    ;;
  *) t0=$(now_ms) && kill "-$how" "$pid" ;;
  esac
  rc=0
  wait "$pid" || rc=$?
  t1=$(now_ms)
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
  sanitizers_quiet
  stop_ms=$((t1 - t0))
  step "  $how mid-sweep: the cleaner ended $stop_ms ms later"
  [ -z "$end_within_ms" ] || [ "$stop_ms" -lt "$end_within_ms" ] ||
    fail "the cleaner took $stop_ms ms to end after a $how (more than $end_within_ms ms)"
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
  local win t0
  reference_status "$rest"
  start "$dir" VAVEZUZODUDIVU_PASSWORD="$password"
  win=$(window "ZIDUVud Database Cleaner")
  t0=$(now_ms)
  press_to_end "$win" "$dir" "$big_cards" "$1"
  rest_ms=$(($(now_ms) - t0))
  step "  the press that did the rest took $rest_ms ms"
  [ $((stop_ms * 2)) -lt "$rest_ms" ] ||
    fail "the $1 took $stop_ms ms to end the cleaner, no less than half a whole sweep"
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
