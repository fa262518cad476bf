# The Windows program: OrvatoneServer.exe, a static GUI executable over the layers.
enable_language(RC)

set(ORV_WIN32_RES ${PROJECT_SOURCE_DIR}/ui/win32/res)

# The Win32 platform layer (iphlpapi: the network addresses), and the Win32 views (shared by
# the program and its Wine-run tests). DNS-SD is a layer of its own (orvatone_dnssd), which
# the client links too.
orv_layer(orvatone_platform_win32 FOLDERS platform/win32
  EXCLUDE platform/win32/Win32ServiceDiscovery.cpp platform/win32/Win32Secrets.cpp
  DEPS orvatone_platform orvatone_apo comctl32 winmm shell32 user32 gdi32 advapi32 iphlpapi)
orv_layer(orvatone_ui_win32 FOLDERS ui/win32 HEADERS ui/win32/res DEPS orvatone_app orvatone_platform_win32)

add_executable(OrvatoneServer WIN32 ${PROJECT_SOURCE_DIR}/programs/windows/WinMain.cpp
               ${ORV_WIN32_RES}/OrvatoneServer.rc)
target_link_libraries(OrvatoneServer PRIVATE orvatone_ui_win32 orvatone_servers orvatone_mqtt_asio)
target_link_options(OrvatoneServer PRIVATE -municode -mwindows -static)
set_target_properties(OrvatoneServer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The resource script finds its icon and manifest next to itself, and the version record in
# the generated OrvatoneVersion.h.
set_source_files_properties(${ORV_WIN32_RES}/OrvatoneServer.rc PROPERTIES
  OBJECT_DEPENDS "${ORV_WIN32_RES}/OrvatoneServer.ico;${ORV_WIN32_RES}/OrvatoneServer.manifest;${ORV_WIN32_RES}/resource.h;${ORV_VERSION_DIR}/OrvatoneVersion.h")

# The platform layer's own tests, against Wine's registry, profile functions and controls.
if(ORV_TESTS)
  file(GLOB ORV_WIN32_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/win32/*.cpp)
  if(ORV_WIN32_TESTS)
    add_executable(orvatone_win32_tests ${ORV_WIN32_TESTS} ${ORV_WIN32_RES}/OrvatoneServer.rc)
    target_include_directories(orvatone_win32_tests PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(orvatone_win32_tests PRIVATE orvatone_ui_win32 orvatone_servers version gtest gtest_main)
    target_link_options(orvatone_win32_tests PRIVATE -static)
    set_target_properties(orvatone_win32_tests PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME win32_layer COMMAND wine $<TARGET_FILE:orvatone_win32_tests>)
  endif()
endif()
