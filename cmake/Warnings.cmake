# Flags for our own targets only: warnings, and the sanitizers of the test build.
function(cartolan_target_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # Our own targets only: third-party code (SQLite, llama.cpp) is built apart.
  if(CARTOLAN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CARTOLAN_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()
