# One compile check of the live values' visitors (see live_param.hpp), run by CTest as
# `cmake -D… -P live_param_visitors.cmake`:
#
#   COMPILER  the C++ compiler          FLAGS   a response file with the audio library's flags
#   SOURCE    the source to compile     WORK    a folder of the check's own
#   HEADER    live_param.hpp            MODE    unhandled or refused
#
#   PLACES    (unhandled only) the functions, comma-separated, each of which must be refused
#
# MODE unhandled: SOURCE compiles against HEADER, and is refused by the LiveParamVisitor
# constraint against a copy of HEADER with one alternative more, placed ahead of it on the
# include path, in each function PLACES names (its visit_live call is the one refused).
# MODE refused: SOURCE is refused by the constraint against HEADER itself.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED PLACES)
  set(PLACES "")
endif()
foreach(name COMPILER FLAGS SOURCE WORK HEADER MODE)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "live_param_visitors.cmake needs -D${name}=…")
  endif()
endforeach()

# GCC quotes the concept's name with the quotes of its locale.
set(refusal "satisfaction of [^ ]*LiveParamVisitor")

function(compile_syntax_only out_result out_text)
  execute_process(COMMAND "${COMPILER}" -fsyntax-only ${ARGN} "@${FLAGS}" "${SOURCE}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "refused")
  compile_syntax_only(result text)
  if(result EQUAL 0 OR NOT text MATCHES "${refusal}")
    message(FATAL_ERROR "${SOURCE} was not refused by LiveParamVisitor (exit ${result}):\n${text}")
  endif()
  message(STATUS "refused by LiveParamVisitor, as it must be")
  return()
endif()

compile_syntax_only(result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile with the real live_param.hpp:\n${text}")
endif()

file(READ "${HEADER}" header)
string(REGEX REPLACE "using Variant = std::variant<([^>]*)>;"
       "struct Unhandled {\n        bool on = false;\n        friend bool operator==(const Unhandled&, const Unhandled&) = default;\n    };\n    using Variant = std::variant<\\1, Unhandled>;"
       probe "${header}")
if(probe STREQUAL header)
  message(FATAL_ERROR "${HEADER} holds no `using Variant = std::variant<…>;` to add an alternative to")
endif()
file(WRITE "${WORK}/include/sonmerith/audio/live_param.hpp" "${probe}")

compile_syntax_only(result text "-I${WORK}/include")
if(result EQUAL 0 OR NOT text MATCHES "${refusal}")
  message(FATAL_ERROR "${SOURCE} was not refused by LiveParamVisitor with an alternative left unhandled "
                      "(exit ${result}):\n${text}")
endif()
# GCC names the function around each error on the line before it.
string(REPLACE "," ";" places "${PLACES}")
foreach(place IN LISTS places)
  if(NOT text MATCHES "In function [^\n]*::${place}\\([^\n]*\n[^\n]*error: no matching function for call to [^\n]*visit_live")
    message(FATAL_ERROR "${SOURCE}: no refused visit_live in ${place} with an alternative left unhandled:\n${text}")
  endif()
endforeach()
message(STATUS "compiles, and an unhandled alternative is refused by LiveParamVisitor in: ${PLACES}")
