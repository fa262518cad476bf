# Writes a C++ source that holds the given files' bytes, for FindPageFile (web/WebPage.h).
# Run as a script: cmake -DOUTPUT=out.cpp -DFILES="a|b" -P EmbedFiles.cmake
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(table "")
set(index 0)
foreach(entry ${FILES})
  # "name=path" serves a file from elsewhere (a Debian package's) under a name of the page's.
  if(entry MATCHES "^([^=/]+)=(.*)$")
    set(name "${CMAKE_MATCH_1}")
    set(file "${CMAKE_MATCH_2}")
  else()
    set(file "${entry}")
    get_filename_component(name "${file}" NAME)
  endif()
  get_filename_component(ext "${name}" LAST_EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".txt")
    set(type "text/plain; charset=utf-8")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  elseif(ext STREQUAL ".txt")
    set(type "text/plain; charset=utf-8")
  elseif(ext STREQUAL ".webmanifest")
    set(type "application/manifest+json")
  else()
    set(type "application/octet-stream")
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexlength)
  math(EXPR size "${hexlength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "constexpr char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${name}\", \"${type}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from web/page/ at build time; do not edit.
#include \"web/WebPage.h\"

#include <array>

namespace orv::web {
namespace {
${body}
const TPageFile kFiles[] = {
${table}    {\"\", \"\", \"\"},
};
}  // namespace

std::optional<TPageFile> FindPageFile(std::string_view name) {
    for (const auto& file : kFiles) {
        if (!file.name.empty() && file.name == name) return file;
    }
    return std::nullopt;
}

}  // namespace orv::web
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
