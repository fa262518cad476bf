#include "app/unMain.h"

#include "app/CardEqualizer.h"  // the card's change notices, which only it has
#include "app/Corrections.h"
#include "app/FilterEqualizer.h"
#include "app/Presets.h"
#include "app/unMyTools.h"
#include "app/unSetup.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace orv {

TfrmMain::TfrmMain(TPlatformServices services) : fServices(std::move(services)) {
    fServices.door.Attach(&Equalizer());
    // The change handlers, in band order (the design's OnChange events).
    using Handler = void (TfrmMain::*)(TTrackBar&);
    static constexpr Handler kHandlers[kBandCount] = {
        &TfrmMain::tb30Change,  &TfrmMain::tb60Change, &TfrmMain::tb120Change,
        &TfrmMain::tb250Change, &TfrmMain::tb500Change, &TfrmMain::tb1KChange,
        &TfrmMain::tb2KChange,  &TfrmMain::tb4KChange, &TfrmMain::tb8KChange,
        &TfrmMain::tb16kChange};
    for (std::size_t band = 0; band < kBandCount; ++band) {
        const Handler handler = kHandlers[band];
        fSliders[band].OnChange = [this, handler](TTrackBar& sender) { (this->*handler)(sender); };
    }
    // The sliders follow the levels whoever changed them. The feed may tell on any thread
    // (an io thread's query on the Linux host): the sliders are moved on the main thread.
    fFeedId = fServices.door.Feed().Subscribe([this](const TEqReading&) {
        if (fShowQueued.exchange(true)) return;
        if (!fServices.door.RunAfterCommand([this] {
                fShowQueued = false;
                ShowLevels();
            })) {
            fShowQueued = false;
        }
    });
}

TfrmMain::~TfrmMain() {
    // The servers' workers use the equalizer: they must be gone first.
    if (fServices.servers) StopServer();
    fServices.door.Feed().Unsubscribe(fFeedId);
    fServices.door.Close();  // no queued showing outlives the window
    fServices.door.Attach(nullptr);
}

void TfrmMain::FormCreate() {
    IRunTime& runTime = fServices.runTime;
    IniStorage = SettingsFilePath(runTime);
    // Exists already or cannot be made: no message either way.
    runTime.CreateFolder(IniStorage.substr(0, IniStorage.find_last_of(runTime.PathDelimiter())));
    LoadSettings();
    IEqualizer& equalizer = Equalizer();
    if (const auto failure = equalizer.Start()) {
        fServices.view.ShowErrorMessage(u"Error", failure->text, failure->detail, u"");
        SetEqCaption(failure->caption.empty() ? UString(kNoCardCaption) : failure->caption);
        for (auto& slider : fSliders) slider.SetEnabled(false);
        return;
    }
    SetEqCaption(equalizer.Model());
    ShowLevels();  // an equalizer that starts with a kept curve shows it
    // Last: no client is served before the equalizer has started.
    StartServing();
    RegisterHotkeys(true);
}

bool TfrmMain::RunHandler(const std::function<void()>& handler) {
    UString message;
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        message = FromUtf8(e.what());
    } catch (...) {
        message = u"Unknown error";
    }
    // Shown after the handler has unwound, as a GUI framework shows an exception that
    // escapes an event handler: the rest of the handler is skipped, the program runs on.
    fServices.view.ShowErrorBox(ErrorBoxText(message));
    return false;
}

UString SettingsFilePath(IRunTime& runTime) {
    const UString baseName = ExeBaseName(runTime);
    const UString delimiter(1, runTime.PathDelimiter());
    return runTime.AppDataFolder() + delimiter + baseName + delimiter + baseName + u".ini";
}

TPortSetting ReadPortSetting(const UString& key, const UString& text, std::uint16_t defaultPort) {
    TPortSetting setting;
    const auto number = TryStrToInt(text);
    // Wrapped, not refused: stored files and the other programs rely on the low 16 bits.
    setting.port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(number.value_or(defaultPort)));
    const std::string written = key.empty() ? "" : ToUtf8(key) + "=" + ToUtf8(text);
    if (!number && !text.empty()) {
        setting.warning = "Settings: " + written + " is not a number: port " + std::to_string(setting.port) +
                          " (the default) is used";
    } else if (number && (*number < 0 || *number > 65535)) {
        setting.warning = "Settings: " + written + " is outside 0 to 65535: port " + std::to_string(setting.port) +
                          " (its low 16 bits) is used";
    }
    return setting;
}

void TfrmMain::LoadSettings() {
    auto ini = fServices.runTime.OpenIniFile(IniStorage);
    SettingsWarnings.clear();
    const auto port = ReadPortSetting(kPortKey, ini->ReadString(kSettingsSection, kPortKey, u""), kDefaultPort);
    iniPort = port.port;
    iniAutostart = StrToIntDef(ini->ReadString(kSettingsSection, kAutostartKey, u""), 0) != 0;
    const auto webPort =
        ReadPortSetting(kWebPortKey, ini->ReadString(kSettingsSection, kWebPortKey, u""), kDefaultWebPort);
    iniWebPort = webPort.port;
    iniWebHosts = ini->ReadString(kSettingsSection, kWebHostsKey, u"");
    // One of two words, any letter case; another word is read as the safer one, and said.
    const auto word = [&](const char16_t* key, const std::string& usual, const std::string& other,
                          const std::string& safer) {
        std::string text = ToUtf8(ini->ReadString(kSettingsSection, key, u""));
        text.erase(0, text.find_first_not_of(" \t"));
        text.erase(text.find_last_not_of(" \t") + 1);
        for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (text.empty()) return usual;
        if (text == usual || text == other) return text;
        SettingsWarnings.push_back("Settings: " + ToUtf8(key) + "=" + text + " is neither " + usual + " nor " +
                                   other + ": " + safer + " is used");
        return safer;
    };
    iniWebAnyone = word(kWebAccessKey, "paired", "anyone", "paired") == "anyone";
    iniLineLoopback = word(kLineAccessKey, "network", "loopback", "loopback") == "loopback";
    iniHotkeys = ReadHotkeySettings(*ini);
    {
        const UString folder = IniStorage.substr(0, IniStorage.find_last_of(fServices.runTime.PathDelimiter()));
        iniMqtt = ReadMqttSettings(*ini, ToUtf8(folder), static_cast<char>(fServices.runTime.PathDelimiter()),
                                   SettingsWarnings);
    }
    for (const auto* read : {&port, &webPort}) {
        if (!read->warning.empty()) SettingsWarnings.push_back(read->warning);
    }
}

void TfrmMain::SaveSettings() {
    auto ini = fServices.runTime.OpenIniFile(IniStorage);
    const std::string port = std::to_string(iniPort);
    ini->WriteString(kSettingsSection, kPortKey, UString(port.begin(), port.end()));
    ini->WriteString(kSettingsSection, kAutostartKey, iniAutostart ? u"1" : u"0");
    const std::string webPort = std::to_string(iniWebPort);
    ini->WriteString(kSettingsSection, kWebPortKey, UString(webPort.begin(), webPort.end()));
    ini->UpdateFile();
}

void TfrmMain::UpdateEQ() {
    // One slider handling section: no remote command may run between two slider moves.
    TEqDoor::TBusy busy(fServices.door);
    Equalizer().Refresh();
    ShowLevels();
}

void TfrmMain::ResetEQ() {
    TEqDoor::TBusy busy(fServices.door);
    Equalizer().Reset();
    ShowLevels();
}

void TfrmMain::ShowLevels() {
    IEqualizer& equalizer = Equalizer();
    for (std::size_t band = 0; band < kBandCount; ++band) fSliders[band].ShowPosition(-equalizer.Level(band));
}

// Each hand-over is a slider handling section: a message pump inside the card's drive must
// not start a remote command, which would move the levels under it.
void TfrmMain::HandToEqualizer(std::size_t band, const TTrackBar& sender) {
    TEqDoor::TBusy busy(fServices.door);
    Equalizer().SetLevel(band, -sender.Position());
}

void TfrmMain::tb30Change(TTrackBar& sender) { HandToEqualizer(0, sender); }
void TfrmMain::tb60Change(TTrackBar& sender) { HandToEqualizer(1, sender); }
void TfrmMain::tb120Change(TTrackBar& sender) { HandToEqualizer(2, sender); }
void TfrmMain::tb250Change(TTrackBar& sender) { HandToEqualizer(3, sender); }
void TfrmMain::tb500Change(TTrackBar& sender) { HandToEqualizer(4, sender); }
void TfrmMain::tb1KChange(TTrackBar& sender) { HandToEqualizer(5, sender); }
void TfrmMain::tb2KChange(TTrackBar& sender) { HandToEqualizer(6, sender); }
void TfrmMain::tb4KChange(TTrackBar& sender) { HandToEqualizer(7, sender); }
void TfrmMain::tb8KChange(TTrackBar& sender) { HandToEqualizer(8, sender); }
void TfrmMain::tb16kChange(TTrackBar& sender) { HandToEqualizer(9, sender); }

void TfrmMain::Show1Click() {
    UpdateEQ();  // a raised registry error ends here: the window is not shown
    IMainView& view = fServices.view;
    view.ShowMainWindow();
    view.SetWindowMinimised(false);
    view.BringToFront();
    view.SetTrayIconVisible(false);
    fState = TMainWindowState::Shown;
}

void TfrmMain::TrayIcon1DblClick() { Show1Click(); }

void TfrmMain::ApplicationEvents1Minimize() {
    IMainView& view = fServices.view;
    view.HideMainWindow();
    view.SetWindowMinimised(true);
    view.SetTrayIconVisible(true);
    fState = TMainWindowState::InTrayMinimised;
}

void TfrmMain::Quit1Click() {
    fState = TMainWindowState::Ended;
    fServices.view.CloseMainWindow();
}

void TfrmMain::muQuitClick() { Quit1Click(); }

void TfrmMain::muUpdateClick() { UpdateEQ(); }

void TfrmMain::muSetupClick() {
    TfrmSetup dialog(*this);
    dialog.FormCreate();
    // The view calls buOKClick when "Okay" closes the dialog.
    if (fServices.view.ShowSetupDialog(dialog) == kModalResultOk) SaveSettings();
}

void TfrmMain::About1Click() { fServices.view.ShowAboutBox(); }

void TfrmMain::AutoPresetsClick() {
    TAutoPresets* rules = AutoPresets();
    if (!rules) return;
    switch (rules->SetEnabled(!rules->Enabled())) {
    case TAutoPresets::TResult::Done:
        return;
    case TAutoPresets::TResult::Unreadable:
        throw std::runtime_error("Automatic presets: the rules file " + rules->Path().string() +
                                 " cannot be read, so it is left as it is");
    default:
        throw std::runtime_error("Automatic presets: the rules file " + rules->Path().string() + " could not be saved");
    }
}

void TfrmMain::CorrectionClick() { SwitchCorrection(false); }

void TfrmMain::SwitchCorrection(bool byHotkey) {
    TCorrections* corrections = Corrections();
    if (!corrections) return;
    const TCorrections::TView view = corrections->View();
    // None kept for the output in use: nothing to switch (the tray shows it grey).
    if (view.mode == TCorrectionMode::None || !view.active) return;
    const bool on = !view.on;
    // Its answer comes once it plays, from a command of its own after this one.
    corrections->SetOn(on, [this, on, byHotkey](const TCorrections::TAnswer& answer) {
        using TResult = TCorrections::TResult;
        if (answer.result == TResult::Done) {
            if (byHotkey) NotifySwitch(on ? "Headphone correction on" : "Headphone correction off", "a hotkey");
        } else if (answer.result != TResult::Closed) {
            fServices.view.ShowErrorBox(FromUtf8("Headphone correction: " + answer.error));
        }
    });
}

void TfrmMain::ForegroundTick() {
    TAutoPresets* rules = AutoPresets();
    if (rules && fServices.foreground) rules->Poll(fServices.foreground->ProgramInFront());
    UpdateActivePreset();
    // A preset renamed or deleted on the page takes its hotkey with it.
    if (const TPresetStore* store = Presets(); store && store->Revision() != fHotkeyPresetsRevision) {
        RegisterHotkeys(true);
    }
}

void TfrmMain::RegisterHotkeys(bool report) {
    IGlobalHotkeys* system = fServices.hotkeys;
    if (!system) return;
    system->UnregisterAll();
    const TPresetStore* store = Presets();
    if (store) fHotkeyPresetsRevision = store->Revision();
    THotkeyPlan plan = PlanHotkeys(iniHotkeys, store ? store->List() : std::vector<TPreset>{});
    fHotkeys.clear();
    fHotkeyProblems = std::move(plan.problems);
    for (THotkeyBinding& binding : plan.bindings) {
        // Ids follow the registered list: WM_HOTKEY's id − 1 is its index.
        if (system->Register(static_cast<int>(fHotkeys.size()) + 1, binding.key)) {
            fHotkeys.push_back(std::move(binding));
        } else {
            fHotkeyProblems.push_back(HotkeyRefusedText(binding));
        }
    }
    if (!report) return;
    // What was shown already stays quiet; a new refusal or a new mistake in the files is shown.
    std::vector<std::string> news;
    for (const std::string& problem : fHotkeyProblems) {
        if (std::find(fHotkeyProblemsShown.begin(), fHotkeyProblemsShown.end(), problem) == fHotkeyProblemsShown.end())
            news.push_back(problem);
    }
    fHotkeyProblemsShown = fHotkeyProblems;
    if (!news.empty()) fServices.view.ShowErrorBox(FromUtf8(HotkeyProblemsText(news, fHotkeys.size())));
}

void TfrmMain::HotkeyPressed(int id) {
    if (id < 1 || static_cast<std::size_t>(id) > fHotkeys.size()) return;
    const THotkeyBinding binding = fHotkeys[static_cast<std::size_t>(id) - 1];
    fServices.door.UserCommand([this, binding] { RunHandler([this, &binding] { RunHotkey(binding); }); });
}

void TfrmMain::RunHotkey(const THotkeyBinding& binding) {
    IEqualizer& eq = Equalizer();
    if (binding.action == THotkeyAction::Correction) {
        SwitchCorrection(true);
        return;
    }
    if (binding.action == THotkeyAction::Flat) {
        RunRoutine(eq, TEqCommand::Reset());
        fLastHotkeyPreset.clear();
        UpdateActivePreset();
        NotifySwitch("Flat", "a hotkey");
        return;
    }
    const TPresetStore* store = Presets();
    if (!store) return;
    std::string name = binding.preset;
    if (binding.action != THotkeyAction::Preset) {
        // From the curve on the card now, whoever set it.
        TLevels levels{};
        if (!eq.ReadLevels(levels)) {
            for (std::size_t band = 0; band < kBandCount; ++band) levels[band] = eq.Level(band);
        }
        name = SteppedPreset(store->List(), levels, fLastHotkeyPreset,
                             binding.action == THotkeyAction::NextPreset ? 1 : -1);
    }
    const auto preset = store->Find(name);
    if (!preset) return;  // deleted since: the next tick registers the keys anew
    RunRoutine(eq, TEqCommand::ApplyCurve(preset->levels));
    fLastHotkeyPreset = name;
    UpdateActivePreset();
    NotifySwitch(name, "a hotkey");
}

void TfrmMain::NotifySwitch(const std::string& what, const std::string& by) {
    if (!iniHotkeys.notify) return;
    fServices.view.ShowNotification(FromUtf8(what), FromUtf8("Switched by " + by));
}

void TfrmMain::muHotkeysClick() {
    THotkeysDialog dialog;
    for (std::size_t i = 0; i < kSettingsHotkeys; ++i) {
        dialog.actions[i] = ParseHotkey(iniHotkeys.keys[i]).value_or(THotkey{});
    }
    TPresetStore* store = Presets();
    dialog.presetsAvailable = store != nullptr;
    if (store) {
        for (const TPreset& preset : store->List()) {
            dialog.presets.emplace_back(preset.name, ParseHotkey(preset.hotkey).value_or(THotkey{}));
        }
    }
    dialog.notify = iniHotkeys.notify;
    dialog.problems = fHotkeyProblems;
    if (fServices.view.ShowHotkeysDialog(dialog) != kModalResultOk) return;

    THotkeySettings settings;
    for (std::size_t i = 0; i < kSettingsHotkeys; ++i) settings.keys[i] = HotkeyText(dialog.actions[i]);
    settings.notify = dialog.notify;
    WriteHotkeySettings(*fServices.runTime.OpenIniFile(IniStorage), settings);  // raises when it cannot
    iniHotkeys = settings;
    if (store) {
        std::vector<std::pair<std::string, std::string>> keys;
        for (const auto& [name, key] : dialog.presets) keys.emplace_back(name, HotkeyText(key));
        if (store->SetHotkeys(keys) != TPresetStore::TResult::Done) {
            RegisterHotkeys(false);
            throw std::runtime_error("Hotkeys: the presets' own keys could not be saved in " + store->Path().string());
        }
    }
    fHotkeyProblemsShown.clear();  // the user asked again: say again what does not work
    RegisterHotkeys(true);
}

void TfrmMain::UpdateActivePreset() {
    UString name;
    if (TPresetStore* store = Presets()) {
        TLevels levels{};
        for (std::size_t band = 0; band < kBandCount; ++band) levels[band] = Equalizer().Level(band);
        for (const TPreset& preset : store->List()) {
            if (preset.levels == levels) {
                name = FromUtf8(preset.name);
                break;
            }
        }
    }
    if (fActivePreset == name) return;
    fActivePreset = name;
    fServices.view.SetActivePreset(name);
}

void TfrmMain::StopServer() {
    // Waiting hand-offs fail first, so no worker waits on a main thread that is tearing down.
    fServices.door.Close();
    if (fServices.hotkeys) fServices.hotkeys->UnregisterAll();
    fHotkeys.clear();
    if (fServices.servers) fServices.servers->Stop();
}

void TfrmMain::StartServing() {
    if (!fServices.servers) return;
    fServices.servers->SetLineLoopbackOnly(iniLineLoopback);
    fServices.servers->StartListener(iniPort);
    // The presets and rules are the program's: the tray, the hotkeys and the rules use them
    // whether the web remote serves or not.
    const UString delimiter(1, fServices.runTime.PathDelimiter());
    const UString folder = IniStorage.substr(0, IniStorage.find_last_of(delimiter));
    fServices.servers->LoadPresets(folder + delimiter + kPresetsFileName);
    // Said now, with the file's full name: else an unreadable file looks like no presets.
    if (const TPresetStore* store = Presets()) {
        for (const std::string& problem : store->Problems()) {
            fServices.view.ShowWarning(folder + delimiter + FromUtf8(problem));
        }
    }
    if (TAutoPresets* rules = AutoPresets()) {
        for (const std::string& problem : rules->Problems()) {
            fServices.view.ShowWarning(folder + delimiter + FromUtf8(problem));
        }
        rules->onApplied = [this](const std::string& preset) { NotifySwitch(preset, "Automatic presets"); };
        rules->SetSourceAvailable(fServices.foreground != nullptr);
    }
    // The kept headphone correction plays from the start, with or without the web remote.
    if (TCorrections* corrections = fServices.servers->Corrections()) {
        if (auto* filter = dynamic_cast<TFilterEqualizer*>(&Equalizer())) {
            corrections->playedPreamp = [filter] { return filter->PlayedPreamp(); };
        }
    }
    fServices.servers->StartCorrections(Equalizer().Capabilities().correction);
    StartWebRemote();
    StartMqtt();
}

void TfrmMain::StartMqtt() {
    if (!iniMqtt.enabled) return;
    TMqttSettings settings = iniMqtt;
    settings.model = ToUtf8(Equalizer().Model());
    settings.dbPerLevel = Equalizer().Capabilities().dbPerLevel;
    settings.preamp = Equalizer().Capabilities().preamp;
    if (auto* card = dynamic_cast<TCardEqualizer*>(&Equalizer())) settings.cardKeyPath = card->ChangeNoticeKey();
    try {
        fServices.servers->StartMqtt(settings);
    } catch (const std::exception& e) {
        fServices.view.ShowErrorBox(ErrorBoxText(FromUtf8(e.what())));
    }
}

void TfrmMain::StartWebRemote() {
    if (iniWebPort == 0) return;
    TWebRemoteSettings settings;
    settings.port = iniWebPort;
    settings.model = ToUtf8(Equalizer().Model());
    // Empty where the equalizer tells the feed of outside changes itself.
    if (auto* card = dynamic_cast<TCardEqualizer*>(&Equalizer())) settings.cardKeyPath = card->ChangeNoticeKey();
    settings.webHosts = ToUtf8(iniWebHosts);
    settings.webAnyone = iniWebAnyone;
    settings.dbPerLevel = Equalizer().Capabilities().dbPerLevel;
    settings.preamp = Equalizer().Capabilities().preamp;
    settings.cheapChanges = Equalizer().Capabilities().cheapChanges;
    settings.correction = Equalizer().Capabilities().correction;
    try {
        // Binding would fail with "address in use", which hides the cause.
        if (iniWebPort == iniPort) {
            throw std::runtime_error("Web remote: Could not bind socket to port " + std::to_string(iniWebPort) +
                                     ": WebPort is the same as Port, which the line protocol uses. "
                                     "Give the web remote a port of its own.");
        }
        fServices.servers->StartWebRemote(settings);
    } catch (const std::exception& e) {
        fServices.view.ShowErrorBox(ErrorBoxText(FromUtf8(e.what())));
    }
}

void TfrmMain::Click(void (TfrmMain::*handler)()) {
    // The handlers that refresh or move sliders; the others open dialogs or end the program.
    static constexpr void (TfrmMain::*kMovesSliders[])() = {&TfrmMain::Show1Click, &TfrmMain::TrayIcon1DblClick,
                                                           &TfrmMain::muUpdateClick};
    const auto run = [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); };
    for (auto moves : kMovesSliders) {
        if (moves == handler) {
            fServices.door.UserCommand(run);
            return;
        }
    }
    run();
}

void TfrmMain::UserCommand(const TEqCommand& command) {
    fServices.door.UserCommand([this, command] { RunHandler([this, &command] { RunRoutine(Equalizer(), command); }); });
}

void TfrmMain::SetEqCaption(const UString& caption) {
    fEqCaption = caption;
    fServices.view.SetEqCaption(caption);
}

}  // namespace orv
