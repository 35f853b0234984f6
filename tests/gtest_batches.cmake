# Run at build time, after a test program links (cmake -P): lists the
# program's tests (those FILTER selects) and writes a CTest file that
# registers them in batches, one CTest test per batch of at most BATCH tests
# of one suite, each run as one process. A sanitized test program takes about
# half a second to start and to end, longer than most of its tests take; one
# process per test cost CI a quarter of its test time on two processors.
#   -D EXE=<program> -D FILTER=<gtest filter or empty> -D OUT=<file>
#   -D WORKDIR=<dir> -D BATCH=<n> -D TIMEOUT=<listing time limit, s>
set(filter_arg)
if(FILTER)
  set(filter_arg "--gtest_filter=${FILTER}")
endif()
execute_process(COMMAND "${EXE}" --gtest_list_tests ${filter_arg}
                WORKING_DIRECTORY "${WORKDIR}" TIMEOUT ${TIMEOUT}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line ${lines})
  string(REGEX REPLACE "  #.*" "" line "${line}")
  if(line MATCHES "^  ([^ ].*)$")
    string(STRIP "${CMAKE_MATCH_1}" name)
    list(APPEND tests_of_${suite} "${suite}${name}")
  elseif(line MATCHES "^([^ ].*\\.)$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
  endif()
endforeach()
set(text "")
# A batch whose tests all skipped reports itself skipped, not passed (a batch
# with a failure, or with one test that passed, does not match).
set(skip_property [==[SKIP_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [^\n]*\n(\\[  SKIPPED \\] [^\n]*\n)*$"]==])
foreach(suite ${suites})
  list(LENGTH tests_of_${suite} n)
  string(REGEX REPLACE "\\.$" "" suite_name "${suite}")
  set(part 0)
  set(start 0)
  while(start LESS n)
    math(EXPR part "${part} + 1")
    math(EXPR stop "${start} + ${BATCH} - 1")
    if(stop GREATER_EQUAL n)
      math(EXPR stop "${n} - 1")
    endif()
    set(batch)
    foreach(i RANGE ${start} ${stop})
      list(GET tests_of_${suite} ${i} t)
      list(APPEND batch "${t}")
    endforeach()
    list(JOIN batch ":" gtest_filter)
    if(n GREATER BATCH)
      set(test_name "${suite_name}#${part}")
    else()
      set(test_name "${suite_name}")
    endif()
    string(APPEND text
      "add_test([==[${test_name}]==] [==[${EXE}]==] [==[--gtest_filter=${gtest_filter}]==])\n"
      "set_tests_properties([==[${test_name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] "
      "ENVIRONMENT [==[QV_TEST_NEEDS=]==] ${skip_property})\n")
    math(EXPR start "${stop} + 1")
  endwhile()
endforeach()
file(WRITE "${OUT}" "${text}")
