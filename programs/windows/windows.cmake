# The Windows program: OrvatoneServer.exe, a static GUI executable on the portable core.
enable_language(RC)

set(ORV_WIN32_DIR ${PROJECT_SOURCE_DIR}/ui/win32)
file(GLOB ORV_WIN32_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/win32/*.cpp
     ${ORV_WIN32_DIR}/*.cpp)

# The Win32 platform layer and the Win32 views, shared by the program and its Wine-run tests.
add_library(orvatone_win32 STATIC ${ORV_WIN32_SOURCES})
target_link_libraries(orvatone_win32 PUBLIC orvatone_core comctl32 winmm shell32 user32 gdi32
                      advapi32 iphlpapi)

add_executable(OrvatoneServer WIN32 ${PROJECT_SOURCE_DIR}/programs/windows/WinMain.cpp
               ${ORV_WIN32_DIR}/res/OrvatoneServer.rc)
target_link_libraries(OrvatoneServer PRIVATE orvatone_win32)
target_link_options(OrvatoneServer PRIVATE -municode -mwindows -static)
set_target_properties(OrvatoneServer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The resource script finds its icon and manifest next to itself.
set_source_files_properties(${ORV_WIN32_DIR}/res/OrvatoneServer.rc PROPERTIES
  OBJECT_DEPENDS "${ORV_WIN32_DIR}/res/OrvatoneServer.ico;${ORV_WIN32_DIR}/res/OrvatoneServer.manifest;${ORV_WIN32_DIR}/res/resource.h")

# The platform layer's own tests, against Wine's registry, profile functions and controls.
if(ORV_TESTS)
  file(GLOB ORV_WIN32_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/win32/*.cpp)
  if(ORV_WIN32_TESTS)
    add_executable(orvatone_win32_tests ${ORV_WIN32_TESTS} ${ORV_WIN32_DIR}/res/OrvatoneServer.rc)
    target_link_libraries(orvatone_win32_tests PRIVATE orvatone_win32 gtest gtest_main)
    target_link_options(orvatone_win32_tests PRIVATE -static)
    set_target_properties(orvatone_win32_tests PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME win32_layer COMMAND wine $<TARGET_FILE:orvatone_win32_tests>)
  endif()
endif()
