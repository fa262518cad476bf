#include "app/unSetup.h"

#include "app/unMain.h"
#include "app/unMyTools.h"

#include <cstdint>

namespace orv {

TfrmSetup::TfrmSetup(TfrmMain& owner) : fOwner(owner) {}

void TfrmSetup::FormCreate() {
    const std::string digits = std::to_string(fOwner.iniPort);
    edPort.Text = UString(digits.begin(), digits.end());
    cbAutostart.Checked = fOwner.iniAutostart;
}

void TfrmSetup::buOKClick() {
    const std::int32_t port = StrToInt(edPort.Text);
    fOwner.iniPort = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port));
    fOwner.iniAutostart = cbAutostart.Checked;
}

}  // namespace orv
