// The program in front: the source the automatic presets poll. Windows knows it; the Linux
// host has no desktop, so its source is empty and says so.
#pragma once

#include <optional>
#include <string>

namespace orv {

class IForegroundSource {
public:
    virtual ~IForegroundSource() = default;
    // The image name of the program that owns the foreground window ("game.exe", UTF-8);
    // "" when that program cannot be asked (elevated, ended); nullopt when nothing is in
    // front to go by (no window, the desktop, this program itself).
    virtual std::optional<std::string> ProgramInFront() = 0;
};

}  // namespace orv
