// The about box's texts and its one action, the contact address's mail link.
#pragma once

#include "app/TaskDialog.h"
#include "platform/PlatformTypes.h"

namespace orv {

class TfrmAbout {
public:
    static constexpr const char16_t* kCaption = u"About";
    static constexpr const char16_t* kLabel1 = u"OrvatoneServer v1.04";
    static constexpr const char16_t* kLabel2 = u"Made by Orvatone";  // the maker
    static constexpr const char16_t* kLabel3 = u"Contact:";
    static constexpr const char16_t* kLabel4 = u"orvatone@example.com";  // the contact address
    static constexpr const char16_t* kButton1 = u"Okay";
    // A new message to the contact address with the subject Orvatone. No blank before
    // "?": a mailto URI may not hold one, and mail programs would take it into the address.
    static constexpr const char16_t* kMailLink = u"mailto:orvatone@example.com?subject=Orvatone";

    // Clicking the contact address: the shell opens the mail link; the box stays open.
    static void Label4Click(ITaskDialogPlatform& shell);
};

}  // namespace orv
