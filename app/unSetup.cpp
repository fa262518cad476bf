#include "app/unSetup.h"

#include "app/unMain.h"
#include "app/unMyTools.h"

#include <cstdint>

namespace orv {

TfrmSetup::TfrmSetup(TfrmMain& owner) : fOwner(owner) {}

void TfrmSetup::FormCreate() {
    const std::string digits = std::to_string(fOwner.iniPort);
    edPort.Text = UString(digits.begin(), digits.end());
    const std::string webDigits = std::to_string(fOwner.iniWebPort);
    edWebPort.Text = UString(webDigits.begin(), webDigits.end());
    cbAutostart.Checked = fOwner.iniAutostart;
}

void TfrmSetup::buOKClick() {
    const std::int32_t port = StrToInt(edPort.Text);
    const std::int32_t webPort = StrToInt(edWebPort.Text);
    fOwner.iniPort = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port));
    fOwner.iniWebPort = static_cast<std::uint16_t>(static_cast<std::uint32_t>(webPort));
    fOwner.iniAutostart = cbAutostart.Checked;
}

}  // namespace orv
