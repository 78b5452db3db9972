#!/usr/bin/env bash
# crash.sh BIN_DIR WORK_DIR: kills sweeps with SIGKILL at random moments and checks after each
# kill that the card database is intact and has lost no picture of an existing card; at the
# end one full sweep must leave exactly the orphan-free state. It runs on a file in WAL mode and
# on one with a rollback journal, each once without and once with keeping the deleted rows in a
# recovery file: then no row may be missing from the two files taken together after any kill,
# and putting the kept rows back after the last sweep must give back exactly the file as it was.
#
# Every kill leaves whatever the dead process had: a hot log, a stale shared-memory index. The
# checks read a copy of the file and its log, so that the next sweep has to cope with what the
# killed one left, as it would after a real crash.
set -euo pipefail

bin=${1:?usage: crash.sh BIN_DIR WORK_DIR}
work=${2:?usage: crash.sh BIN_DIR WORK_DIR}
driver=$bin/vz_sweep_driver
sample=$bin/VAVEZuzOdudivu-sample
cleaner=$bin/VAVEZuzOdudivu-clean
iterations=${CRASH_ITERATIONS:-24}
cards=180000
orphans=20000

rm -rf "$work"
mkdir -p "$work/check"
# The driver keeps rows with the key of these settings, and the restore checks them with it.
export XDG_CONFIG_HOME=$work/config
pristine=$work/pristine.mdb
db=$work/ZA_ZELPH.mdb
kept=$work/kept.sqlite
password=crash-test-password
printf '%s\n' "$password" | "$bin/VAVEZuzOdudivu-workgroup" "$work/ZA_ZELPH.mdw" ZA_ENTITY

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

sql() { sqlite3 -batch -bail "$1" "$2"; }

matched_sql="SELECT count(*) || ' ' || total(Picture_ID) FROM Card_Picture p
  WHERE EXISTS (SELECT 1 FROM Card_Info c WHERE c.Card_Name = p.Card_Name)"
orphans_sql="SELECT count(*) FROM Card_Picture p
  WHERE NOT EXISTS (SELECT 1 FROM Card_Info c WHERE c.Card_Name = p.Card_Name)"

# The picture rows of the pristine file found in neither the file checked (main) nor the kept
# rows (kept), by row id and contents.
missing_sql="SELECT count(*) FROM pristine.Card_Picture p
  WHERE NOT EXISTS (SELECT 1 FROM main.Card_Picture d WHERE d.rowid = p.rowid
                    AND d.Card_Name IS p.Card_Name AND d.Picture IS p.Picture)
  AND NOT EXISTS (SELECT 1 FROM kept.kept k JOIN kept.Card_Picture r ON r.rowid = k.id
                  WHERE k.row_id = p.rowid AND r.Card_Name IS p.Card_Name AND r.Picture IS p.Picture)"

fresh_copy() {
  rm -f "$db" "$db-wal" "$db-shm" "$db-journal" "$kept" "$kept-journal"
  cp "$pristine" "$db"
}

# Rows missing from the copies of the file and of its recovery file taken together; a recovery
# file not made yet, or killed before its tables were committed, keeps nothing.
missing() {
  local copy=$1 keptcopy=$work/check/kept.sqlite
  rm -f "$keptcopy" "$keptcopy-journal"
  if [ -e "$kept" ]; then
    cp "$kept" "$keptcopy"
    # A kill in the middle of its commit leaves a hot journal, which the next reader plays back.
    [ ! -e "$kept-journal" ] || cp "$kept-journal" "$keptcopy-journal"
  fi
  sql "$keptcopy" "CREATE TABLE IF NOT EXISTS kept (id, press, row_id);
    CREATE TABLE IF NOT EXISTS Card_Picture (Picture_ID, Card_Name, Picture);
    CREATE INDEX kept_row ON kept (row_id)" >/dev/null
  sql "$copy" "ATTACH '$pristine' AS pristine; ATTACH '$keptcopy' AS kept; $missing_sql"
}

# A copy of the file as the next program to open it would find it, with what a killed press
# left beside it: a journal left by a kill inside a step is hot, and the next reader rolls the
# step back.
copy_for_check() { # file copy
  rm -f "$2" "$2-wal" "$2-shm" "$2-journal"
  cp "$1" "$2"
  [ ! -e "$1-wal" ] || cp "$1-wal" "$2-wal"
  [ ! -e "$1-journal" ] || cp "$1-journal" "$2-journal"
}

# Checks the file as the next program to open it would find it; prints the orphans left.
check() {
  local what=$1 copy=$work/check/ZA_ZELPH.mdb
  copy_for_check "$db" "$copy"
  local integrity
  integrity=$(sql "$copy" "PRAGMA integrity_check") || fail "$what: the file cannot be read"
  [ "$integrity" = "ok" ] || fail "$what: integrity_check says: $integrity"
  local matched
  matched=$(sql "$copy" "$matched_sql")
  [ "$matched" = "$matched_expected" ] ||
    fail "$what: pictures of existing cards: $matched, expected $matched_expected (count, id sum)"
  if [ ${#keep[@]} -gt 0 ]; then
    local lost
    lost=$(missing "$copy")
    [ "$lost" = 0 ] || fail "$what: $lost picture rows are in neither the file nor the recovery file"
  fi
  sql "$copy" "$orphans_sql"
}

now_ns() { date +%s%N; }

kill_loop() { # journal-mode keep|-
  local journal=$1 start began duration_us whole_us left killed i delay_us pid rc now_left
  keep=()
  [ "$2" != keep ] || keep=(--keep "$kept")
  rm -f "$pristine"
  "$sample" "$pristine" --cards "$cards" --orphans "$orphans" --seed 7 --journal "$journal" >/dev/null
  matched_expected=$(sql "$pristine" "$matched_sql")
  [ "$(sql "$pristine" "$orphans_sql")" = "$orphans" ] || fail "the sample has not $orphans orphans"

  # The sweep's duration on the untouched file, start-up included: kills are spread over it.
  fresh_copy
  start=$(now_ns)
  [ "$("$driver" "${keep[@]}" "$db")" = "$orphans" ] || fail "a whole sweep did not delete $orphans orphans"
  duration_us=$((($(now_ns) - start) / 1000))
  whole_us=$duration_us
  left=$(check "uninterrupted sweep")
  [ "$left" = 0 ] || fail "an uninterrupted sweep left $left orphans"
  echo "$journal: one sweep takes ${duration_us} us; $iterations kills follow"

  RANDOM=20240611
  fresh_copy
  left=$orphans
  killed=0 mid=0
  # Kills go on until enough of them hit sweeps, and some of those after a step had committed,
  # however many sweeps end before their kill on a busy machine: a kill after the end tests
  # nothing, so it only shortens the spread of the kills that follow.
  for ((i = 1; i <= iterations * 4; i++)); do
    [ "$i" -le "$iterations" ] || [ "$killed" -lt $((iterations / 2)) ] ||
      [ "$mid" -lt $((iterations / 4)) ] || break
    # Once a file is clean the next kill gets a fresh one, so that most kills hit deletions.
    if [ "$left" -eq 0 ]; then
      fresh_copy
      left=$orphans
      duration_us=$whole_us
    fi
    delay_us=$(((RANDOM * 32768 + RANDOM) % duration_us))
    began=$(now_ns)
    "$driver" "${keep[@]}" "$db" >"$work/out" 2>"$work/err" &
    pid=$!
    sleep "$(printf '%d.%06d' $((delay_us / 1000000)) $((delay_us % 1000000)))"
    kill -KILL "$pid" 2>/dev/null || true
    rc=0
    wait "$pid" || rc=$?
    case $rc in
    0)
      [ "$(cat "$work/out")" = "$left" ] ||
        fail "$journal, iteration $i: a sweep that ran to its end reported $(cat "$work/out"), expected $left"
      # On a busy machine one sweep's time says little of the next one's. This one had ended
      # by the time of its kill: the kills that follow are spread over less than that, so that
      # they go on hitting sweeps.
      duration_us=$(((($(now_ns) - began) / 1000) * 9 / 10 + 1))
      [ "$left" -ne "$orphans" ] || whole_us=$duration_us
      ;;
    137) killed=$((killed + 1)) ;;
    *) fail "$journal, iteration $i: the sweep failed with exit $rc: $(cat "$work/err")" ;;
    esac
    now_left=$(check "iteration $i (killed after ${delay_us} us)")
    [ "$now_left" -le "$left" ] || fail "$journal, iteration $i: orphans grew from $left to $now_left"
    [ "$rc" -ne 137 ] || [ "$now_left" -eq "$left" ] || mid=$((mid + 1))
    echo "iteration $i: exit $rc after ${delay_us} us, orphans $left -> $now_left"
    left=$now_left
  done
  [ "$killed" -ge $((iterations / 2)) ] && [ "$mid" -ge $((iterations / 4)) ] ||
    fail "in $((i - 1)) tries only $killed sweeps were killed, $mid of them after a step had committed"

  # What the kills left is finished by one whole sweep, which counts exactly the orphans left.
  [ "$("$driver" "${keep[@]}" "$db")" = "$left" ] || fail "the final sweep did not delete the $left orphans left"
  left=$(check "final sweep")
  [ "$left" = 0 ] || fail "$left orphans are left after the final sweep"
  [ "$(sql "$db" "SELECT count(*) FROM Card_Picture")" = "$cards" ] ||
    fail "the final file does not hold exactly the $cards pictures of the cards"
  if [ ${#keep[@]} -gt 0 ]; then
    # Putting the rows back is killed too, on copies of both files: after each kill every row
    # is in the file or still only in the recovery file, none twice, and a whole one finishes.
    local total
    total=$(sql "$pristine" "SELECT count(*) FROM Card_Picture")
    restore_kill_loop "$journal" "$total"
    # Every row deleted since the file was last fresh comes back, under its own row id, and no
    # other; a row kept twice (its step killed after the recovery file's commit) comes back once.
    local restored
    restored=$(VAVEZUZODUDIVU_PASSWORD=$password \
      "$cleaner" --folder "$work" --restore "$kept" | tail -n 1) || fail "the restore failed"
    case $restored in
    "$((total - cards)) picture rows put back"[.\;]*) ;;
    *) fail "the restore after the last kill said: $restored (expected $((total - cards)) rows put back)" ;;
    esac
    [ "$(sql "$db" "SELECT count(*) FROM Card_Picture")" = "$total" ] ||
      fail "after the restore the file does not hold the $total pictures it had"
    rm -f "$kept"
    [ "$(missing "$db")" = 0 ] || fail "after the restore rows of the pristine file are missing"
  fi
  echo "ok ($journal, $2): $killed of $((i - 1)) sweeps killed ($mid after a commit), no damage, final sweep orphan-free"
}

# Restores of the recovery file killed at random moments, on copies of the file and of it.
restore_kill_loop() { # journal-mode total
  local journal=$1 total=$2 whole_us start i delay_us pid rc now_rows rows killed=0
  local file=$work/restore/ZA_ZELPH.mdb from=$work/restore/kept.sqlite
  rm -rf "$work/restore"
  mkdir -p "$work/restore"
  cp "$db" "$file"
  cp "$kept" "$from"
  start=$(now_ns)
  "$driver" --restore "$from" "$file" >/dev/null || fail "$journal: a whole restore failed"
  whole_us=$((($(now_ns) - start) / 1000 + 1))
  rm -f "$file" "$file-wal" "$file-shm" "$file-journal"
  cp "$db" "$file"
  rows=$(sql "$file" "SELECT count(*) FROM Card_Picture")
  for ((i = 1; i <= restore_kills; i++)); do
    # Once every row is back the next kill gets the file as the sweep left it.
    if [ "$rows" -eq "$total" ]; then
      rm -f "$file" "$file-wal" "$file-shm" "$file-journal"
      cp "$db" "$file"
      rows=$(sql "$file" "SELECT count(*) FROM Card_Picture")
    fi
    delay_us=$(((RANDOM * 32768 + RANDOM) % whole_us))
    "$driver" --restore "$from" "$file" >"$work/out" 2>"$work/err" &
    pid=$!
    sleep "$(printf '%d.%06d' $((delay_us / 1000000)) $((delay_us % 1000000)))"
    kill -KILL "$pid" 2>/dev/null || true
    rc=0
    wait "$pid" || rc=$?
    case $rc in
    0 | 137) [ $rc -eq 0 ] || killed=$((killed + 1)) ;;
    *) fail "$journal, restore $i: it failed with exit $rc: $(cat "$work/err")" ;;
    esac
    local copy=$work/check/ZA_ZELPH.mdb
    copy_for_check "$file" "$copy"
    [ "$(sql "$copy" "PRAGMA integrity_check")" = ok ] || fail "$journal, restore $i: the file is damaged"
    [ "$(sql "$copy" "$matched_sql")" = "$matched_expected" ] ||
      fail "$journal, restore $i: the pictures of the cards changed"
    now_rows=$(sql "$copy" "SELECT count(*) FROM Card_Picture")
    [ "$now_rows" -ge "$rows" ] && [ "$now_rows" -le "$total" ] ||
      fail "$journal, restore $i: $now_rows picture rows, from $rows, at most $total"
    # Every row there was is in the file or in the recovery file; those back are the kept ones.
    kept=$from
    [ "$(missing "$copy")" = 0 ] || fail "$journal, restore $i: rows are in neither file"
    kept=$work/kept.sqlite
    [ "$(sql "$copy" "ATTACH '$pristine' AS p; SELECT count(*) FROM main.Card_Picture m WHERE NOT EXISTS (SELECT 1 FROM p.Card_Picture o WHERE o.rowid = m.rowid AND o.Card_Name IS m.Card_Name AND o.Picture IS m.Picture)")" = 0 ] ||
      fail "$journal, restore $i: a row came back that was not the one deleted"
    echo "restore $i: exit $rc after ${delay_us} us, picture rows $rows -> $now_rows"
    rows=$now_rows
  done
  [ "$killed" -ge $((restore_kills / 3)) ] || fail "only $killed of $restore_kills restores were killed"
  "$driver" --restore "$from" "$file" >/dev/null || fail "$journal: the last restore failed"
  [ "$(sql "$file" "SELECT count(*) FROM Card_Picture")" = "$total" ] ||
    fail "$journal: after the killed restores and a whole one the file does not hold $total pictures"
  echo "ok ($journal, restore): $killed of $restore_kills restores killed, nothing lost or doubled"
  rm -rf "$work/restore"
}
restore_kills=${CRASH_RESTORE_KILLS:-12}

for journal in wal delete; do
  for keeping in - keep; do
    echo "--- $journal, $keeping"
    kill_loop "$journal" "$keeping"
  done
done
rm -rf "$work"
