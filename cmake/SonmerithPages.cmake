# Embedding a page folder into the program: every file is compressed into a Brotli stream at
# build time and stored in a generated source, so nothing is read from disk at run time.
#
# sonmerith_embed_page_folder(<target> FOLDER <dir> FUNCTION <qualified name> [DEPENDS <...>])
#   Makes the static library <target>, whose header <target>.hpp declares
#   `std::span<const sonmerith::shell::StoredAsset> <qualified name>()`. A source folder's files
#   are listed when CMake configures. A folder produced by another build step (web/'s bundler
#   output) passes that step's output or stamp file in DEPENDS instead, and the folder is read
#   again whenever it reruns; its files are not listed, since the step may name its files
#   differently from one run to the next and a listed file that is gone would stop the build.
function(sonmerith_embed_page_folder target)
  cmake_parse_arguments(ARG "" "FOLDER;FUNCTION" "DEPENDS" ${ARGN})
  if(NOT ARG_FOLDER OR NOT ARG_FUNCTION)
    message(FATAL_ERROR "sonmerith_embed_page_folder: FOLDER and FUNCTION are required")
  endif()
  set(files "")
  if(NOT ARG_DEPENDS)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${ARG_FOLDER}/*")
  endif()
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(out_source "${out_dir}/${target}.cpp")
  set(out_header "${out_dir}/include/${target}.hpp")
  add_custom_command(
    OUTPUT "${out_source}" "${out_header}"
    COMMAND sonmerith_embed_pages "${out_source}" "${out_header}" "${ARG_FUNCTION}" "${ARG_FOLDER}"
    DEPENDS sonmerith_embed_pages ${files} ${ARG_DEPENDS}
    COMMENT "Compressing the pages in ${ARG_FOLDER}"
    VERBATIM)
  add_library(${target} STATIC "${out_source}" "${out_header}")
  target_include_directories(${target} PUBLIC "${out_dir}/include")
  target_link_libraries(${target} PUBLIC sonmerith_shell)
endfunction()
