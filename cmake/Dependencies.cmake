# Third-party dependencies, one interface target each, set up once here: every layer, test
# and benchmark links these and sets nothing of its own.
find_package(Threads REQUIRED)

# Boost (Asio, Beast), nlohmann-json and CLI11 are header-only. The MinGW build gets its own
# include dir that holds only links to those (never all of /usr/include).
if(WIN32)
  set(ORV_DEPS_INCLUDE "${CMAKE_BINARY_DIR}/deps-include")
  file(MAKE_DIRECTORY "${ORV_DEPS_INCLUDE}")
  foreach(dep boost nlohmann CLI)
    if(EXISTS /usr/include/${dep} AND NOT EXISTS "${ORV_DEPS_INCLUDE}/${dep}")
      file(CREATE_LINK /usr/include/${dep} "${ORV_DEPS_INCLUDE}/${dep}" SYMBOLIC)
    endif()
  endforeach()
else()
  set(ORV_DEPS_INCLUDE "/usr/include")
endif()

# Asio and Beast are compiled once, in a library of their own, not inline in every file that
# includes them (their separate-compilation mode).
add_library(orv_boost STATIC ${PROJECT_SOURCE_DIR}/platform/boost/AsioBeast.cpp)
add_library(orv::boost ALIAS orv_boost)
target_include_directories(orv_boost SYSTEM PUBLIC ${ORV_DEPS_INCLUDE})
target_compile_definitions(orv_boost PUBLIC BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
target_link_libraries(orv_boost PUBLIC Threads::Threads)
if(WIN32)
  target_compile_definitions(orv_boost PUBLIC _WIN32_WINNT=0x0601 WINVER=0x0601)
  # bcrypt: Beast's random numbers (WebSocket masks), compiled in with the rest of Beast.
  target_link_libraries(orv_boost PUBLIC ws2_32 mswsock bcrypt)
endif()

add_library(orv_json INTERFACE)
add_library(orv::json ALIAS orv_json)
target_include_directories(orv_json SYSTEM INTERFACE ${ORV_DEPS_INCLUDE})

add_library(orv_cli11 INTERFACE)
add_library(orv::cli11 ALIAS orv_cli11)
target_include_directories(orv_cli11 SYSTEM INTERFACE ${ORV_DEPS_INCLUDE})

# The program's version and default ports, from project(), in one generated header.
set(ORV_VERSION_DIR ${CMAKE_BINARY_DIR}/generated/version)
configure_file(${PROJECT_SOURCE_DIR}/cmake/OrvatoneVersion.h.in ${ORV_VERSION_DIR}/OrvatoneVersion.h @ONLY)
add_library(orv_version INTERFACE)
add_library(orv::version ALIAS orv_version)
target_include_directories(orv_version INTERFACE ${ORV_VERSION_DIR})
