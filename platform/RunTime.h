// Run-time services: environment, folders, the executable's path, the settings file.
#pragma once

#include "platform/PlatformTypes.h"

#include <memory>

namespace orv {

// An INI file as the Windows profile-string functions read and write it.
// Section and key names are matched without regard to letter case.
class IIniFile {
public:
    virtual ~IIniFile() = default;
    // The key's text, or `defaultValue` when the file, section or key is missing.
    virtual UString ReadString(const UString& section, const UString& key,
                               const UString& defaultValue) = 0;
    // Writes one key at once, keeping every other line of the file. Raises IniWriteError
    // ("Unable to write to <path>") when the file cannot be written.
    virtual void WriteString(const UString& section, const UString& key, const UString& value) = 0;
    // Flushes whatever the backend buffers.
    virtual void UpdateFile() = 0;
};

class IRunTime {
public:
    virtual ~IRunTime() = default;
    // Value of an environment variable; empty when it is not set.
    virtual UString GetEnv(const UString& name) = 0;
    // The folder the settings folder goes in: "APPDATA" on Windows (empty when unset).
    // The Linux host uses $APPDATA when set, else the XDG config folder.
    virtual UString AppDataFolder() = 0;
    // Creates one folder level with default security. false when it could not be created
    // (including when it exists already); callers ignore the outcome.
    virtual bool CreateFolder(const UString& path) = 0;
    // Full path of the running executable.
    virtual UString ExecutablePath() = 0;
    // The separator used when the program builds a path ("\" on Windows, "/" elsewhere).
    virtual char16_t PathDelimiter() = 0;
    // Reader/writer on a settings file. Opening never fails; a missing file reads as empty.
    virtual std::unique_ptr<IIniFile> OpenIniFile(const UString& path) = 0;
};

}  // namespace orv
