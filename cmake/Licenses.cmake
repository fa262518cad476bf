# The licences the web page links to (/licenses): Orvatone's own and those of the third-party
# parts inside this build, written from the installed packages' copyright files by the same
# script the release uses, and embedded with the page. Sets ORV_LICENSES_FILE.
find_program(ORV_PYTHON3 python3 REQUIRED)
set(ORV_LICENSES_FILE ${CMAKE_BINARY_DIR}/generated/licenses.txt)
set(ORV_LICENSES_ARGS "")
if(WIN32)
  # The static Windows executables also carry the MinGW-w64 and GCC run-times.
  set(ORV_LICENSES_ARGS --windows)
endif()
execute_process(
  COMMAND ${ORV_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/third-party.py --sources ${ORV_LICENSES_ARGS}
  OUTPUT_VARIABLE ORV_LICENSES_SOURCES OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
add_custom_command(
  OUTPUT ${ORV_LICENSES_FILE}
  COMMAND ${ORV_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/third-party.py ${ORV_LICENSES_FILE}
          ${ORV_LICENSES_ARGS} --own ${PROJECT_SOURCE_DIR}/LICENSE
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/third-party.py ${PROJECT_SOURCE_DIR}/LICENSE
          ${ORV_LICENSES_SOURCES}
  COMMENT "Writing the licences the page links to"
  VERBATIM)
foreach(source ${ORV_LICENSES_SOURCES})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing: scripts/install-deps.sh installs its package")
  endif()
endforeach()
