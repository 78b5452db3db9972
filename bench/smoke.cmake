# Runs the benchmark driver once on a small sample and checks that it deleted every orphan the
# sample holds, and only those: every card keeps its picture, and a second sweep finds nothing.
# Then the sample maker's command line and the layouts bench/run builds its sets from.
set(cards 1000)
set(orphans 137)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(mdb ${WORK}/ZA_ZELPH.mdb)

execute_process(COMMAND ${SAMPLE} ${mdb} --cards ${cards} --orphans ${orphans} --seed 7
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the sample maker failed: ${rc}")
endif()

function(sweep expected)
  if(ARGC GREATER 1)
    set(mdb ${ARGV1})
  endif()
  execute_process(COMMAND ${DRIVER} ${mdb} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the driver failed (${rc}): ${err}")
  endif()
  if(NOT out MATCHES "^sweep count=([0-9]+) seconds=[0-9.]+ close_seconds=[0-9.]+ wal_kb=[0-9]+ peak_rss_kb=[0-9]+ start_rss_kb=[0-9]+ hold_ms=[0-9.]+ steps=[0-9]+ lone_steps=[0-9]+\n$")
    message(FATAL_ERROR "the driver printed an unexpected line: ${out}")
  endif()
  if(NOT CMAKE_MATCH_1 EQUAL expected)
    message(FATAL_ERROR "the sweep counted ${CMAKE_MATCH_1}, expected ${expected}")
  endif()
endfunction()

sweep(${orphans})
execute_process(COMMAND ${SQLITE3} ${mdb}
                        "SELECT count(*) FROM Card_Picture JOIN Card_Info USING (Card_Name)"
                OUTPUT_VARIABLE kept OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${SQLITE3} ${mdb} "SELECT count(*) FROM Card_Picture"
                OUTPUT_VARIABLE left OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT kept EQUAL cards OR NOT left EQUAL cards)
  message(FATAL_ERROR "after the sweep ${left} pictures are left, ${kept} of them a card's; "
                      "expected the ${cards} cards' pictures")
endif()
sweep(0)

execute_process(COMMAND ${SAMPLE} --version RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "VAVEZuzOdudivu-sample 1.00\n")
  message(FATAL_ERROR "the sample maker's --version gave ${rc}: ${out}")
endif()
execute_process(COMMAND ${SAMPLE} --help RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^Usage: [^\n]*VAVEZuzOdudivu-sample \\[options\\] FILE")
  message(FATAL_ERROR "the sample maker's --help gave ${rc}: ${out}")
endif()
# A mistyped option or a word that looks like one is refused before anything is written.
foreach(words "${WORK}/refused.mdb;--cards;5;--bogus" "--order;name;-x" "${WORK}/refused.mdb;--order;random")
  execute_process(COMMAND ${SAMPLE} ${words} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(GLOB made ${WORK}/refused.mdb ${WORK}/-x)
  if(NOT rc EQUAL 2 OR NOT out STREQUAL "" OR NOT err MATCHES "^VAVEZuzOdudivu-sample: [^\n]+ Try 'VAVEZuzOdudivu-sample --help'\\.\n$" OR made)
    message(FATAL_ERROR "the sample maker took '${words}': exit ${rc}, wrote ${made}")
  endif()
endforeach()

# Name order: the cards' pictures by name, then the orphans by name, in the order stored.
set(named ${WORK}/named.mdb)
execute_process(COMMAND ${SAMPLE} ${named} --cards 300 --orphans 40 --missing-every 7 --order name
                RESULT_VARIABLE rc)
execute_process(COMMAND ${SQLITE3} ${named} "SELECT count(*) FROM (SELECT row_number() OVER \
(ORDER BY Picture_ID) AS stored, row_number() OVER (ORDER BY Card_Name NOT IN \
(SELECT Card_Name FROM Card_Info), Card_Name) AS wanted FROM Card_Picture) WHERE stored <> wanted"
                OUTPUT_VARIABLE misplaced OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT misplaced EQUAL 0)
  message(FATAL_ERROR "--order name: exit ${rc}, ${misplaced} pictures out of place")
endif()

# The shapes other tools leave: case-blind names, no key on the cards, with and without an index
# on the pictures.
foreach(schema nocase-noindex half-indexed)
  set(shape ${WORK}/${schema}.mdb)
  execute_process(COMMAND ${SAMPLE} ${shape} --cards 300 --orphans 81 --schema ${schema}
                  RESULT_VARIABLE rc)
  execute_process(COMMAND ${SQLITE3} ${shape} "SELECT count(*) FROM sqlite_schema WHERE \
type = 'index'; SELECT sql LIKE '%Card_Name TEXT COLLATE NOCASE,%' FROM sqlite_schema WHERE \
name = 'Card_Info'" OUTPUT_VARIABLE layout OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(indexes 0)
  if(schema STREQUAL half-indexed)
    set(indexes 1)
  endif()
  if(NOT rc EQUAL 0 OR NOT layout STREQUAL "${indexes}\n1")
    message(FATAL_ERROR "--schema ${schema}: exit ${rc}, layout ${layout}")
  endif()
  sweep(81 ${shape})
endforeach()
message(STATUS "bench_smoke: ${orphans} orphans deleted, none left; the sample layouts hold")
