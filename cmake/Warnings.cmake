# sc_warnings(<target>): the warning set of our own code; errors unless SC_WERROR is off.
function(sc_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wcast-align -Wformat=2 -Wimplicit-fallthrough)
  if(SC_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
