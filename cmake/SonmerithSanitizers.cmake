# SONMERITH_SANITIZE: "" (none), "address" (AddressSanitizer + UndefinedBehaviorSanitizer) or "thread".
set(SONMERITH_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")

if(SONMERITH_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer
                      # With the sanitizers' instrumentation GCC 12 sees uninitialised members in
                      # libstdc++'s own <regex> state copies; the plain build keeps the warning.
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(SONMERITH_SANITIZED=1)
elseif(SONMERITH_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(SONMERITH_SANITIZED=1 SONMERITH_TSAN=1)
elseif(NOT SONMERITH_SANITIZE STREQUAL "")
  message(FATAL_ERROR "SONMERITH_SANITIZE must be empty, address or thread")
endif()
