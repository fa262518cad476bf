// The Linux host's run-time services: environment, the settings folder, the executable's
// path and the settings file (our own INI text over a real file).
#pragma once

#include "platform/RunTime.h"

namespace orv {

class TPosixRunTime : public IRunTime {
public:
    UString GetEnv(const UString& name) override;
    // $APPDATA when set; else $XDG_CONFIG_HOME (when absolute); else ~/.config.
    UString AppDataFolder() override;
    // mkdir, one level, mode 0777 less the umask.
    bool CreateFolder(const UString& path) override;
    // /proc/self/exe.
    UString ExecutablePath() override;
    char16_t PathDelimiter() override { return u'/'; }
    std::unique_ptr<IIniFile> OpenIniFile(const UString& path) override;
};

}  // namespace orv
