# Tests that touch the system's fixed paths, users or processes run inside the
# Vorne sandbox (tools/vorne-sandbox): each test case in a fresh private Vorne
# machine, with this build installed into it.

set(VORNE_SANDBOX "${CMAKE_CURRENT_LIST_DIR}/../tools/vorne-sandbox")
cmake_path(NORMAL_PATH VORNE_SANDBOX)
# The build installed once (DESTDIR) per test run; every machine lays it over
# the host's root as a read-only layer.
set(VORNE_STAGE_DIR "${CMAKE_BINARY_DIR}/vorne-stage")
file(MAKE_DIRECTORY "${VORNE_STAGE_DIR}")

enable_testing()
# Components left out of a plain install that the stage holds as well (the
# sandbox's own probe of the mechanism).
set_property(GLOBAL PROPERTY VORNE_STAGE_EXTRA_COMPONENTS vorne-sandbox-probe)
# The CTest fixture that fills the stage before any sandboxed test runs. After
# building only some targets, skip it with `ctest -FS vorne_stage` (the stage
# then keeps what the last full install put there).
add_test(NAME vorne_stage_install
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/../tools/sandbox/stage-install"
          "${CMAKE_BINARY_DIR}" "${VORNE_STAGE_DIR}" vorne-sandbox-probe)
# Every machine test waits for it: it starts first (COST orders a parallel run
# that has no timings of an earlier one, as on a fresh clone).
set_tests_properties(vorne_stage_install PROPERTIES FIXTURES_SETUP vorne_stage LABELS "vorne" COST 1000)

# add_vorne_test(NAME name SOURCES a_test.cpp ... LIBS lib ... [LABELS l ...]
#                [SANDBOX_ARGS --version 13.3 ...])
# A GoogleTest executable whose every test case runs as root in its own fresh
# Vorne machine. SANDBOX_ARGS are options of tools/vorne-sandbox for this
# executable's machines (another version, no version file, more users ...).
# TIMEOUT gives its cases a time limit of their own in seconds (the run's
# default otherwise), for cases that scan a whole machine several times.
function(add_vorne_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;SANDBOX_ARGS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  vd_use_test_pch(${T_NAME})
  set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR
    "${VORNE_SANDBOX}" --layer "${VORNE_STAGE_DIR}"
    --share "${CMAKE_SOURCE_DIR}" --share "${CMAKE_BINARY_DIR}" ${T_SANDBOX_ARGS} --)
  # Listing the cases at test time keeps the build free of namespaces and root.
  # A case in a machine takes longer than a host case (the machine alone is
  # about half a second of system time): with a higher COST the parallel run
  # starts these first and fills its last minutes with the short host cases.
  # A case with a time limit of its own is among the longest: it starts first.
  set(limits COST 10)
  if(T_TIMEOUT)
    set(limits TIMEOUT ${T_TIMEOUT} COST 100)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "vorne;${T_LABELS}" FIXTURES_REQUIRED vorne_stage ${limits})
endfunction()
