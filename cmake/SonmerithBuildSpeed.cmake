# What keeps `make test` within its time on a two-core machine: the presets build in unity
# batches (CMAKE_UNITY_BUILD), and the mold linker links the large test programs when it is
# installed.

if(CMAKE_UNITY_BUILD)
  # A batch compiles each source as an included file, where GCC takes a class of that source
  # that holds a type of its anonymous namespace for one in a header.
  add_compile_options($<$<AND:$<CXX_COMPILER_ID:GNU>,$<COMPILE_LANGUAGE:CXX>>:-Wno-subobject-linkage>)
endif()

find_program(SONMERITH_MOLD mold)
if(SONMERITH_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options(-fuse-ld=mold)
endif()

# sonmerith_test_support_alone(<test program>)
# A test program's support files (its sources that hold no TEST…( line: a fixture's bodies)
# compile on their own, outside the unity batches: a fixture's .cpp is where the heavy
# headers a suite's cases never name are included, so a change to one of those recompiles
# that file alone, not the batch of eight suites it would otherwise share.
function(sonmerith_test_support_alone target)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    file(STRINGS "${source}" tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    if(NOT tests)
      set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
