# The library sources of every subsystem (the programs' mains are their own), for
# the ordinary builds and the fuzzing build alike.
function(sabrel_library_sources out root)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${root}/src/random/*.cpp ${root}/src/world/*.cpp ${root}/src/run/*.cpp ${root}/src/engine/*.cpp
       ${root}/src/asm/*.cpp ${root}/src/state/*.cpp ${root}/src/cli/*.cpp)
  list(REMOVE_ITEM sources ${root}/src/run/main.cpp ${root}/src/run/genesis_main.cpp
       ${root}/src/run/introduce_main.cpp ${root}/src/run/stats_main.cpp)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
