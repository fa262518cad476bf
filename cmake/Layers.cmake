# The layers as CMake libraries. Each layer's headers are reached through a folder of links
# in the build tree that holds that layer's headers alone (build/layers/<target>/<folder>/),
# and a layer sees only the folders of the layers it links: an include that points up (or
# sideways into a layer it does not link) names a file that is not on its path, and the
# compile fails.

# orv_layer(<target> [FOLDERS <folder>...] [HEADERS <folder>...] [SOURCES <file>...]
#           [EXCLUDE <file>...] [DEPS <target>...] [NO_FUZZ_HOOKS])
# A static library of the FOLDERS' *.cpp files plus SOURCES (relative to the source root),
# less EXCLUDE, publishing the headers of FOLDERS and HEADERS, linked to DEPS. NO_FUZZ_HOOKS: never built
# with the fuzzer's coverage hooks.
function(orv_layer target)
  cmake_parse_arguments(L "NO_FUZZ_HOOKS" "" "FOLDERS;HEADERS;SOURCES;EXCLUDE;DEPS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  set(sources "")
  foreach(source ${L_SOURCES})
    if(IS_ABSOLUTE ${source})
      list(APPEND sources ${source})
    else()
      list(APPEND sources ${PROJECT_SOURCE_DIR}/${source})
    endif()
  endforeach()
  foreach(folder ${L_FOLDERS} ${L_HEADERS})
    if(folder IN_LIST L_FOLDERS)
      file(GLOB cpp CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
      list(APPEND sources ${cpp})
      foreach(excluded ${L_EXCLUDE})
        list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/${excluded})
      endforeach()
    endif()
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header ${headers})
      get_filename_component(name ${header} NAME)
      if(NOT EXISTS ${root}/${folder}/${name})
        file(CREATE_LINK ${header} ${root}/${folder}/${name} SYMBOLIC)
      endif()
    endforeach()
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${L_DEPS})
  if(ORV_FUZZ AND NOT L_NO_FUZZ_HOOKS)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
