# The fuzz targets. With SONMERITH_FUZZ (clang, `make fuzz`) each module builds its own
# libFuzzer programs. In the test builds the same programs are built with a replay main
# instead (testing/fuzz_replay) and linked to the ordinary libraries, so a harness that stops
# compiling or linking fails `make test`, and CTest runs each one over its inputs.

option(SONMERITH_FUZZ "Build the libFuzzer targets (clang only)" OFF)

# sonmerith_fuzz_replay(<name> <harness source> LINKS <libs> [INPUTS <files or folders>])
function(sonmerith_fuzz_replay name harness)
  if(SONMERITH_FUZZ OR NOT SONMERITH_BUILD_TESTS OR SONMERITH_SANITIZE STREQUAL "thread")
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LINKS;INPUTS" ${ARGN})
  add_executable(${name} "${harness}" "${PROJECT_SOURCE_DIR}/testing/fuzz_replay/replay_main.cpp")
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  sonmerith_warnings(${name})
  add_test(NAME FuzzReplay.${name} COMMAND ${name} ${ARG_INPUTS})
  set_tests_properties(FuzzReplay.${name} PROPERTIES LABELS unit)
endfunction()
