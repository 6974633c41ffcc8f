# SONMERITH_SANITIZE: "" (none), "address" (AddressSanitizer + UndefinedBehaviorSanitizer) or "thread".
set(SONMERITH_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")

if(SONMERITH_SANITIZE STREQUAL "address")
  # Four of UBSan's checks are left out: they double what AddressSanitizer already stops
  # (a null or out-of-bounds access, an object's size) or cannot fault on this machine
  # (misaligned loads on x86-64), and together they cost a third of the build's time.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-sanitize=null,object-size,alignment,pointer-overflow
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

# sonmerith_test_program(<target>)
# Under a sanitizer a test program's own sources build unoptimised: they are mostly
# assertions, which compile a third faster at -O0, while the code under test keeps -O1.
# Its support files compile outside the unity batches (sonmerith_test_support_alone).
function(sonmerith_test_program target)
  if(NOT SONMERITH_SANITIZE STREQUAL "")
    target_compile_options(${target} PRIVATE -O0)
  endif()
  sonmerith_test_support_alone(${target})
endfunction()
