// The page's files, embedded into the program at build time from web/page/.
#pragma once

#include <optional>
#include <string_view>

namespace orv::web {

struct TPageFile {
    std::string_view name;
    std::string_view contentType;
    std::string_view bytes;
};

std::optional<TPageFile> FindPageFile(std::string_view name);

}  // namespace orv::web
