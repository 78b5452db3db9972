#!/usr/bin/env python3
"""other.py FILE STOP_FILE EVERY_MS: another program on the card database while a sweep runs,
as the card application would be: Python's sqlite3, SQLite's own busy handler with a 5 s
timeout and its own automatic checkpoint. EVERY_MS 0 opens the file, reads it once and sits
idle; otherwise it adds a card with its picture every EVERY_MS in a transaction of its own.
Runs until STOP_FILE exists, then prints "writes=N failures=F longest_ms=L" (L: the longest
write, from asking for the write lock to the end of its commit).
"""
import os
import sqlite3
import sys
import time


def main():
    path, stop, every_ms = sys.argv[1], sys.argv[2], int(sys.argv[3])
    db = sqlite3.connect(path, timeout=5.0, isolation_level=None)
    db.execute("SELECT count(*) FROM Card_Info").fetchone()
    open(stop + ".ready", "w").close()
    writes = failures = 0
    longest = 0.0
    while not os.path.exists(stop):
        if every_ms == 0:
            time.sleep(0.01)
            continue
        name = "other%07d" % (writes + failures)
        start = time.monotonic()
        try:
            db.execute("BEGIN IMMEDIATE")
            db.execute("INSERT INTO Card_Info (Card_Name) VALUES (?)", (name,))
            db.execute("INSERT INTO Card_Picture (Card_Name) VALUES (?)", (name,))
            db.execute("COMMIT")
            writes += 1
        except sqlite3.Error as e:
            failures += 1
            print("other.py: %s" % e, file=sys.stderr)
            if db.in_transaction:
                db.execute("ROLLBACK")
        longest = max(longest, time.monotonic() - start)
        time.sleep(every_ms / 1000.0)
    db.close()
    print("writes=%d failures=%d longest_ms=%.1f" % (writes, failures, longest * 1000))


if __name__ == "__main__":
    main()
