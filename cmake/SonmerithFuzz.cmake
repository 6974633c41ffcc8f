# The fuzz targets. With SONMERITH_FUZZ (clang, `make fuzz`) each module builds its own
# libFuzzer programs. In the test builds the same programs are built with a replay main
# instead (testing/fuzz_replay) and linked to the ordinary libraries, so a harness that stops
# compiling or linking fails `make test`, and CTest runs each one over its inputs.

option(SONMERITH_FUZZ "Build the libFuzzer targets (clang only)" OFF)

# A fuzz build needs a clang whose libFuzzer is installed (Debian: clang-N and libclang-rt-N-dev;
# `make fuzz` picks the newest). Checked once here, so that a missing one is named in one line
# rather than as a link error in every target.
if(SONMERITH_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SONMERITH_FUZZ needs clang with libFuzzer; the C++ compiler is "
                        "${CMAKE_CXX_COMPILER_ID} (${CMAKE_CXX_COMPILER})")
  endif()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
  check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
]] SONMERITH_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT SONMERITH_HAVE_LIBFUZZER)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot link a libFuzzer program: install its "
                        "libclang-rt-N-dev (scripts/install-deps does)")
  endif()
endif()

# sonmerith_fuzz_replay(<name> <harness source> LINKS <libs> SEEDS <folder> [DICT <file>])
# Called after the module has made its libFuzzer program <name> (fuzz builds) or, in the test
# builds, making the replay program of that name. Either way the seed folder and the dictionary
# are put beside the program, as {program}.seeds and {program}.dict, where `make fuzz` passes
# them on; the replay runs over those very copies (the dictionary's lines are inputs like any
# other), so a target whose seeds or dictionary are not in place fails its FuzzReplay test.
function(sonmerith_fuzz_replay name harness)
  cmake_parse_arguments(ARG "" "SEEDS;DICT" "LINKS" ${ARGN})
  if(NOT ARG_SEEDS)
    message(FATAL_ERROR "sonmerith_fuzz_replay(${name}): SEEDS is required")
  endif()
  set(replay OFF)
  if(NOT SONMERITH_FUZZ AND SONMERITH_BUILD_TESTS AND NOT SONMERITH_SANITIZE STREQUAL "thread")
    set(replay ON)
    add_executable(${name} "${harness}" "${PROJECT_SOURCE_DIR}/testing/fuzz_replay/replay_main.cpp")
    target_link_libraries(${name} PRIVATE ${ARG_LINKS})
    sonmerith_warnings(${name})
  endif()
  if(NOT TARGET ${name})
    return()
  endif()
  set(inputs "$<TARGET_FILE:${name}>.seeds")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${ARG_SEEDS}" "$<TARGET_FILE:${name}>.seeds")
  if(ARG_DICT)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy "${ARG_DICT}" "$<TARGET_FILE:${name}>.dict")
    list(APPEND inputs "$<TARGET_FILE:${name}>.dict")
  endif()
  if(replay)
    add_test(NAME FuzzReplay.${name} COMMAND ${name} ${inputs})
    set_tests_properties(FuzzReplay.${name} PROPERTIES LABELS unit)
  endif()
endfunction()
