# Runs the benchmark driver once on a small sample and checks that it deleted every orphan the
# sample holds, and only those: every card keeps its picture, and a second sweep finds nothing.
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
  execute_process(COMMAND ${DRIVER} ${mdb} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the driver failed (${rc}): ${err}")
  endif()
  if(NOT out MATCHES "^sweep count=([0-9]+) seconds=[0-9.]+ close_seconds=[0-9.]+ wal_kb=[0-9]+ peak_rss_kb=[0-9]+\n$")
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
message(STATUS "bench_smoke: ${orphans} orphans deleted, none left")
