// What the client learns from a server: the ten levels, and the card's model and the preamp
// (where the equalizer has one) when the web remote tells them (the line protocol does not).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::client {

struct TEqState {
    std::optional<std::string> model;
    std::array<int, 10> levels{};  // 30 Hz first
    std::optional<double> preamp;  // dB
    std::optional<double> dbPerLevel;  // where the equalizer tells it (/api/info): the table shows dB
};

// What the web remote tells of its program (GET /api/info), as far as the client needs it.
struct TServerInfo {
    std::uint16_t linePort = 0;  // 0: not told
    std::optional<double> dbPerLevel;
    bool preamp = false;
};

struct TClientPreset {
    std::string name;
    std::array<int, 10> levels{};
    std::optional<double> preamp;  // dB, where it was saved with one
};

// What the server's fit of a headphone correction chose (POST /api/import).
struct TClientFit {
    std::array<int, 10> levels{};
    double preampDb = 0;
    double rmsDb = 0;   // the fitted curve's error against the correction's, RMS
    double peakDb = 0;  // the fitted curve's highest gain
    std::array<int, 10> roundedLevels{};
    double roundedRmsDb = 0;  // what rounding each band would have given
    double dbPerLevel = 2;
    bool dbPerLevelKnown = true;  // false on the card: the fit assumed dbPerLevel
};

// A failure to report and exit with: `status` is one of the TExitStatus values, `message`
// says what happened and where (without the leading "orvatone: ").
class ClientError : public std::runtime_error {
public:
    ClientError(int status, const std::string& message) : std::runtime_error(message), fStatus(status) {}
    int Status() const { return fStatus; }

private:
    int fStatus;
};

}  // namespace orv::client
