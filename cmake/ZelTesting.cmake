# Test helpers.
#
# zel_add_gtest(<name> SOURCES ... [LIBS ...] [PORTS] [PG] [TIMEOUT s])
#   A GoogleTest program run as one CTest test.
#   PORTS: the test binds or reaches the fixed ports; it runs in a network
#          namespace of its own when the machine allows it, else under a lock.
#   PG:    the test needs the private PostgreSQL cluster (a CTest fixture
#          starts it once; PGHOST/PGPORT point at it).
#   WIN32_SKIP: GoogleTest names (Suite.Test) left out of the Windows build's
#          run, each because what it checks has no Windows form (the CMake
#          file of the test says why beside the name).
#   WINE_SKIP: the same for checks that hold on Windows but cannot under
#          Wine: a client's check of its listener's account (Wine's TCP
#          owner table names no process for a socket its server holds).
if(CMAKE_CROSSCOMPILING)
  # GoogleTest from Debian's sources (package googletest), built with the
  # cross toolchain.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

set(ZEL_TIME_SCALE 1 CACHE STRING "Multiplier for every time-out in the integration tests")
set(ZEL_PG_DIR ${CMAKE_BINARY_DIR}/pg CACHE PATH "Folder of the test PostgreSQL cluster")
set(ZEL_PG_PORT 55432 CACHE STRING "Port (socket name) of the test PostgreSQL cluster")

# Under Wine the sockets belong to the wineserver of the prefix: the whole
# run goes into one network namespace instead (scripts/windows-check.sh).
execute_process(COMMAND unshare -n true RESULT_VARIABLE _zel_unshare_rc OUTPUT_QUIET ERROR_QUIET)
if(_zel_unshare_rc EQUAL 0 AND NOT CMAKE_CROSSCOMPILING)
  set(ZEL_NETNS ON)
else()
  set(ZEL_NETNS OFF)
endif()
message(STATUS "zel: tests in private network namespaces: ${ZEL_NETNS}")

set(ZEL_TEST_ENV
  ZEL_BIN_DIR=${ZEL_BIN_DIR}
  ZEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  ZEL_BUILD_DIR=${CMAKE_BINARY_DIR}
  ZEL_TIME_SCALE=${ZEL_TIME_SCALE}
  PGHOST=${ZEL_PG_DIR}/socket
  PGPORT=${ZEL_PG_PORT}
  ZEL_PG_DIR=${ZEL_PG_DIR}
  ZEL_PG_PORT=${ZEL_PG_PORT}
  ZEL_PG_DB=zel
  ZEL_PG_USER=zel
  ZEL_PG_PASSWORD=zelpass
  ZEL_PG_SUPERUSER=postgres
  ZEL_PG_FSYNC=off
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)

function(zel_add_gtest name)
  cmake_parse_arguments(T "PORTS;PG" "TIMEOUT" "SOURCES;LIBS;WIN32_SKIP;WINE_SKIP" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE zeltestsupport GTest::gtest GTest::gtest_main ${T_LIBS})
  set(cmd $<TARGET_FILE:${name}>)
  if(CMAKE_CROSSCOMPILING)
    set(cmd ${name})  # a target name: CTest runs it through CMAKE_CROSSCOMPILING_EMULATOR
  endif()
  if(T_PORTS AND ZEL_NETNS)
    set(cmd ${CMAKE_SOURCE_DIR}/tests/run_isolated.sh ${cmd})
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  set(env ${ZEL_TEST_ENV})
  set(_skip ${T_WIN32_SKIP} ${T_WINE_SKIP})
  if(WIN32 AND _skip)
    list(JOIN _skip ":" _skip)
    list(APPEND env "GTEST_FILTER=-${_skip}")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_PORTS AND NOT ZEL_NETNS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK zel_ports)
  endif()
  if(T_PG)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED zel_pg)
  endif()
endfunction()

# zel_add_helper(<target> SOURCES ... [OUTPUT_NAME name] [LIBS ...])
#   A tiny program that tests start; it lands in <build>/helpers, not bin:
#   some carry the name of a real program (a stand-in zelServer).
function(zel_add_helper target)
  cmake_parse_arguments(H "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${H_SOURCES})
  target_link_libraries(${target} PRIVATE zel_options ${H_LIBS})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/helpers
    INSTALL_RPATH "$ORIGIN/../bin")
  if(H_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${H_OUTPUT_NAME})
  endif()
endfunction()

# zel_add_bench_smoke(<name> COMMAND ... [ENV ...] [PORTS] [PG] [LOCK name] [TIMEOUT s])
#   One short run of a benchmark (test bench_smoke_<name>, label bench-smoke,
#   ZEL_BENCH_SHORT=1 in its environment): any figure, but a bench that no
#   longer runs fails the suite. PORTS and PG as for zel_add_gtest; LOCK
#   runs it alone among the tests that share that lock.
function(zel_add_bench_smoke name)
  cmake_parse_arguments(B "PORTS;PG" "TIMEOUT;LOCK" "COMMAND;ENV" ${ARGN})
  set(cmd ${B_COMMAND})
  if(B_PORTS AND ZEL_NETNS)
    set(cmd ${CMAKE_SOURCE_DIR}/tests/run_isolated.sh ${cmd})
  endif()
  add_test(NAME bench_smoke_${name} COMMAND ${cmd})
  if(NOT B_TIMEOUT)
    set(B_TIMEOUT 300)
  endif()
  # A Google Benchmark whose set-up failed still exits 0 after this line.
  set_tests_properties(bench_smoke_${name} PROPERTIES
    ENVIRONMENT "${ZEL_TEST_ENV};ZEL_BENCH_SHORT=1;${B_ENV}"
    LABELS bench-smoke TIMEOUT ${B_TIMEOUT} FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
  set(locks ${B_LOCK})
  if(B_PORTS AND NOT ZEL_NETNS)
    list(APPEND locks zel_ports)
  endif()
  if(locks)
    set_tests_properties(bench_smoke_${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
  if(B_PG)
    set_tests_properties(bench_smoke_${name} PROPERTIES FIXTURES_REQUIRED zel_pg)
  endif()
endfunction()
