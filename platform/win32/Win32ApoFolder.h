// Equalizer APO's configuration folder on Windows: files read shared, written to a new file
// in the same folder and moved over the old one (MoveFileExW), and a watch thread on the
// folder's change notices (FindFirstChangeNotificationW) with a look every second behind it.
#pragma once

#include "platform/PlatformTypes.h"
#include "platform/apo/ApoEqFilter.h"

namespace orv::win32 {

class TWin32ApoFolder final : public IApoFolder {
public:
    // `folder`: ConfigPath as the registry holds it; empty: Equalizer APO is not installed.
    explicit TWin32ApoFolder(UString folder) : fFolder(std::move(folder)) {}

    std::string Path() override;
    bool Exists() override;
    bool CanWrite(std::string& error) override;
    TRead Read(std::string_view name) override;
    TStatus Replace(std::string_view name, const std::string& bytes, std::string& error) override;
    std::unique_ptr<IApoWatch> Watch(std::function<void()> changed) override;

private:
    UString FilePath(std::string_view name) const;
    UString fFolder;
};

}  // namespace orv::win32
