# Given to the tree under test as -DCMAKE_PROJECT_INCLUDE=.../probe.cmake by
# tools/compare-builds: once the tree's own targets stand, it adds
# hinoki_probe, the program from hinoki's own sources and libraries with the
# tap of plane_probe.cpp on its trace. The tree itself is not changed.
if(NOT COMMAND compare_add_probe)
  set(COMPARE_PROBE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/plane_probe.cpp)
  function(compare_add_probe)
    get_target_property(sources hinoki SOURCES)
    get_target_property(libraries hinoki LINK_LIBRARIES)
    get_target_property(definitions hinoki COMPILE_DEFINITIONS)
    get_target_property(includes hinoki INCLUDE_DIRECTORIES)
    add_executable(hinoki_probe ${sources} ${COMPARE_PROBE_SOURCE})
    target_link_libraries(hinoki_probe PRIVATE ${libraries})
    if(definitions)
      target_compile_definitions(hinoki_probe PRIVATE ${definitions})
    endif()
    if(includes)
      target_include_directories(hinoki_probe PRIVATE ${includes})
    endif()
    target_link_options(hinoki_probe PRIVATE -Wl,--wrap=fopen,--wrap=setvbuf)
  endfunction()
  cmake_language(DEFER CALL compare_add_probe)
endif()
