# Helpers that keep every directory's CMakeLists.txt short.

# Adds every immediate subdirectory of the current source directory that has
# a CMakeLists.txt, in name order, so a new component only needs its own folder.
function(vd_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vd_write_if_changed(path content ...): writes the joined contents to path
# only when they differ from what is there, so that configuring again leaves
# the file's time, and so everything built from it, as it was.
function(vd_write_if_changed path)
  string(CONCAT content ${ARGN})
  if(EXISTS "${path}")
    file(READ "${path}" current)
    if(current STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

# vd_installed(target ...): targets whose files the install copies. The target
# valdrin_installed builds only these, so that the build can be staged (installed
# with DESTDIR) without building every test first, as tools/demo does.
function(vd_installed)
  set_property(GLOBAL APPEND PROPERTY VALDRIN_INSTALLED_TARGETS ${ARGN})
endfunction()

# One precompiled GoogleTest/gmock header for every test executable: at -Og it
# saves 2 to 4 s of the 5 to 15 s a sanitized test source takes. GCC takes a
# precompiled header only from a compile with the same code model, so an
# executable linked like the tests (-fPIE, GoogleTest's definitions) makes it.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/vd_test_pch.cpp"
  CONTENT "// Compiles the precompiled header of the test executables.\n")
add_executable(vd_test_pch EXCLUDE_FROM_ALL "${CMAKE_BINARY_DIR}/vd_test_pch.cpp")
target_link_libraries(vd_test_pch PRIVATE GTest::gmock GTest::gtest_main Threads::Threads)
target_precompile_headers(vd_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)

# vd_use_test_pch(target): the target's sources start with the test header.
# GCC refuses the header where a macro the system headers test differs, so
# every test compiles with -pthread (_REENTRANT), as those linking GTK do; a
# target that still differs is compiled without the header, with a warning
# rather than an error. ccache caches such sources only when it may ignore
# #defines made before the header and time macros (none come before it: CMake
# includes it first), and, with GCC, when the preprocessed text names the
# header (-fpch-preprocess).
function(vd_use_test_pch target)
  if(NOT target STREQUAL "vd_test_pch")
    target_precompile_headers(${target} REUSE_FROM vd_test_pch)
  endif()
  target_compile_options(${target} PRIVATE -pthread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
  endif()
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -fpch-preprocess)
    endif()
  endif()
endfunction()
vd_use_test_pch(vd_test_pch)

# vd_add_test(NAME name SOURCES a_test.cpp ... LIBS lib ... [LABELS l ...])
# A GoogleTest executable whose cases run on the host (no fixed system paths).
# The executable is one test of the run, its cases one after the other in one
# process: started once per case, each case would pay again for the
# sanitizers' start and their leak check at exit (about 0.3 s of CPU, more
# than most host cases take; a third of a run's host-test time), and the
# build for listing the cases. `ctest -R` picks executables by name; one case
# runs with the executable's own --gtest_filter. Cases that need a process of
# their own are machine cases (add_vorne_test), which keep one test each.
function(vd_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  vd_use_test_pch(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "unit;${T_LABELS}")
endfunction()

# vd_add_benchmark(NAME name SOURCES ... LIBS ...): a Google Benchmark program,
# never run by the test command.
function(vd_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# vd_add_fuzzer(NAME name SOURCES ... LIBS ... [MAX_LEN bytes]): a libFuzzer
# target, built only in the clang build configured with -DVALDRIN_FUZZ=ON (see
# .ci/run). MAX_LEN raises libFuzzer's input cap (4096 bytes when the corpus
# starts empty) for formats whose real files are larger.
function(vd_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT VALDRIN_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(F_MAX_LEN)
    set_property(TARGET ${F_NAME} PROPERTY VALDRIN_FUZZ_MAX_LEN ${F_MAX_LEN})
  endif()
  set_property(GLOBAL APPEND PROPERTY VALDRIN_FUZZERS ${F_NAME})
endfunction()
