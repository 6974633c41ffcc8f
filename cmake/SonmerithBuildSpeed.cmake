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
