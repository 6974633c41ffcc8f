# One library target per module: public headers in include/sonmerith/<module>/, sources in
# src/, GoogleTest suites in tests/ and Google Benchmark programs in bench/.

# sonmerith_library(<target> [SHARED|MODULE] [DEPS <public libs>] [PRIVATE_DEPS <libs>])
function(sonmerith_library target)
  cmake_parse_arguments(ARG "SHARED;MODULE" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/*.c")
  set(kind STATIC)
  if(ARG_SHARED)
    set(kind SHARED)
  elseif(ARG_MODULE)
    set(kind MODULE)
  endif()
  add_library(${target} ${kind} ${sources})
  if(SONMERITH_SANITIZE STREQUAL "thread")
    # Built there only when a concurrency suite needs it.
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_include_directories(${target}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  sonmerith_warnings(${target})
endfunction()

# sonmerith_tests(<module target> [DEPS <libs>])
# Builds tests/*.cpp into one executable, <module target>_tests. CTest labels come from the
# test suite's name: suites whose name contains "Concurrency", "Integration" or "Slow" get
# that label, every other suite is "unit". The concurrency label is what runs under
# ThreadSanitizer.
function(sonmerith_tests module_target)
  if(NOT SONMERITH_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT sources)
    return()
  endif()
  # The ThreadSanitizer build runs only the concurrency suites: a module without any is not
  # built there at all.
  # Nor are its other suites' files: only those with a concurrency suite, and the support
  # files that hold no tests.
  if(SONMERITH_SANITIZE STREQUAL "thread")
    set(has_concurrency_suite FALSE)
    set(kept)
    foreach(source IN LISTS sources)
      file(STRINGS "${source}" hits REGEX "Concurrency")
      file(STRINGS "${source}" tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      if(hits)
        set(has_concurrency_suite TRUE)
        list(APPEND kept "${source}")
      elseif(NOT tests)
        list(APPEND kept "${source}")
      endif()
    endforeach()
    if(NOT has_concurrency_suite)
      return()
    endif()
    set(sources ${kept})
  endif()
  set(exe ${module_target}_tests)
  add_executable(${exe} ${sources})
  target_include_directories(${exe} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                            "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  target_link_libraries(${exe} PRIVATE ${module_target} ${ARG_DEPS} sonmerith_testing
                                       GTest::gmock GTest::gtest_main)
  sonmerith_warnings(${exe})
  sonmerith_test_program(${exe})
  # Every test file includes these; parsing them once per executable saves much of the build.
  target_precompile_headers(${exe} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  set(common DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "SONMERITH_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${exe} TEST_FILTER "*Concurrency*.*"
                       ${common} LABELS concurrency)
  gtest_discover_tests(${exe} TEST_FILTER "*Integration*.*"
                       ${common} LABELS integration)
  gtest_discover_tests(${exe} TEST_FILTER "*Slow*.*"
                       ${common} LABELS slow)
  gtest_discover_tests(${exe} TEST_FILTER "-*Concurrency*.*:*Integration*.*:*Slow*.*"
                       ${common} LABELS unit)
endfunction()

# sonmerith_benchmarks(<module target> [DEPS <libs>])
# Each bench/*.cpp is its own program, bench_<file stem>, so a reference implementation
# linked into one benchmark never reaches another target.
function(sonmerith_benchmarks module_target)
  if(NOT SONMERITH_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp")
  foreach(source IN LISTS sources)
    get_filename_component(stem "${source}" NAME_WE)
    set(exe bench_${stem})
    add_executable(${exe} "${source}")
    target_link_libraries(${exe} PRIVATE ${module_target} ${ARG_DEPS} benchmark::benchmark)
    sonmerith_warnings(${exe})
    set_property(GLOBAL APPEND PROPERTY SONMERITH_BENCHMARKS ${exe})
    if(NOT TARGET benchmarks)
      add_custom_target(benchmarks)
    endif()
    add_dependencies(benchmarks ${exe})
  endforeach()
endfunction()
