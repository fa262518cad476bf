; The per-user installer of the Windows program (NSIS 3, makensis runs on Linux).
; programs/windows/package.sh passes VERSION, STAGE (the folder of files to install),
; OUTFILE and ICON.
;
; Command line: /S silent; /AUTOSTART=1 or /AUTOSTART=0 sets "Start Orvatone when I sign
; in" (default: as the present installation has it); /EQUALIZER=card or /EQUALIZER=apo picks
; the equalizer (default: as the settings have it, else the card); /D=FOLDER the install folder.
; The uninstaller: /S silent (keeps settings and presets); /REMOVESETTINGS deletes them too.

; 64-bit like the programs it installs (and so it runs where only 64-bit Windows programs run, such as a 64-bit-only Wine).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh
!include WinMessages.nsh
!include nsDialogs.nsh

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvatone"
!define PUBLISHER "The Orvatone authors"
; The program's main window (ui/win32/Win32MainWindow.h): asked to close with WM_CLOSE.
!define MAIN_CLASS "TfrmMain"
!define MAIN_TITLE "OrvatoneServer  by Orvatone"
!define SERVER_EXE "OrvatoneServer.exe"

Name "Orvatone"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Orvatone"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "Orvatone ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Orvatone"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Orvatone setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) ${PUBLISHER}, MIT licence"

Var SettingsDir   ; %APPDATA%\OrvatoneServer, as the program finds it
Var RemoveSettings
Var Equalizer     ; [Setup] Equalizer=: card or apo
Var RadioCard
Var RadioApo

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Orvatone lets your phone or any other device on your network set your PC's ten-band equalizer: the one of an ASUS Xonar sound card (D2X, D2, Essence STX), or Equalizer APO on any sound device.$\r$\n$\r$\nIt installs for you alone and needs no administrator rights.$\r$\n$\r$\nIf Orvatone is running, setup asks it to quit; your settings and presets are kept.$\r$\n$\r$\n$_CLICK"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${SERVER_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start Orvatone now"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README (the firewall question, the phone)"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
Page custom EqualizerPage EqualizerPageLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The settings folder the program itself uses: %APPDATA% from the environment, falling back
; to the shell's roaming folder when it is unset.
!macro FIND_SETTINGS_DIR
  ReadEnvStr $SettingsDir APPDATA
  ${If} $SettingsDir == ""
    StrCpy $SettingsDir $APPDATA
  ${EndIf}
  StrCpy $SettingsDir "$SettingsDir\OrvatoneServer"
!macroend

; Asks a running Orvatone to quit the way Windows asks a program to close (WM_CLOSE to its
; main window), waits for the window and then the process's executable to let go, and
; offers to retry while it does not.
!macro CLOSE_RUNNING UN
Function ${UN}CloseRunning
  StrCpy $2 0  ; tenths of a second waited
  ${Do}
    FindWindow $0 "${MAIN_CLASS}" "${MAIN_TITLE}"
    ${If} $0 == 0
      ; The window is gone; the process may still be ending (closing connections), and
      ; Windows refuses to delete an executable that still runs.
      Delete "$INSTDIR\${SERVER_EXE}"
      ${IfNot} ${FileExists} "$INSTDIR\${SERVER_EXE}"
        Return
      ${EndIf}
    ${ElseIf} $2 == 0
      DetailPrint "Asking the running Orvatone to quit"
      SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    ${EndIf}
    ${If} $2 >= 150
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Orvatone is still running (a dialog of it may be open).$\r$\n$\r$\nClose it (tray icon, then Quit) and press Retry." /SD IDCANCEL IDRETRY retry
      DetailPrint "Orvatone did not quit"
      Abort "Orvatone is still running."
      retry:
      StrCpy $2 0
    ${Else}
      Sleep 100
      IntOp $2 $2 + 1
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING ""
!insertmacro CLOSE_RUNNING "un."

Section "Orvatone" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call CloseRunning
  File "${STAGE}\OrvatoneServer.exe"
  File "${STAGE}\orvatone.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\THIRD-PARTY.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Orvatone.lnk" "$INSTDIR\${SERVER_EXE}" "" \
    "$INSTDIR\${SERVER_EXE}" 0 SW_SHOWNORMAL "" "Equalizer remote for ASUS Xonar cards and Equalizer APO"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "Orvatone"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${SERVER_EXE},0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Start Orvatone when I sign in" SecAutostart
SectionEnd

; The Startup shortcut and the program's Autostart setting say the same, so the program's
; setup dialog shows whether it really starts at sign-in.
Section "-Autostart"
  ${If} ${SectionIsSelected} ${SecAutostart}
    CreateShortcut "$SMSTARTUP\Orvatone.lnk" "$INSTDIR\${SERVER_EXE}"
    CreateDirectory "$SettingsDir"
    WriteINIStr "$SettingsDir\OrvatoneServer.ini" "Setup" "Autostart" "1"
  ${Else}
    Delete "$SMSTARTUP\Orvatone.lnk"
    ${If} ${FileExists} "$SettingsDir\OrvatoneServer.ini"
      WriteINIStr "$SettingsDir\OrvatoneServer.ini" "Setup" "Autostart" "0"
    ${EndIf}
  ${EndIf}
SectionEnd

; Which equalizer the program drives: the card's, or Equalizer APO's on any sound device.
Function EqualizerPage
  !insertmacro MUI_HEADER_TEXT "Equalizer" "Which equalizer should Orvatone set?"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateRadioButton} 0 0 100% 20u "The ASUS Xonar card's equalizer (D2X, D2, Essence STX), through its Audio Center"
  Pop $RadioCard
  ${NSD_CreateRadioButton} 0 26u 100% 20u "Equalizer APO, for any sound device"
  Pop $RadioApo
  ${NSD_CreateLabel} 12u 48u 95% 40u "Install Equalizer APO first and tick your output device in its Configurator. Orvatone writes its equalizer to orvatone.txt in Equalizer APO's configuration folder and adds one line to config.txt there."
  Pop $0
  ${If} $Equalizer == "apo"
    ${NSD_Check} $RadioApo
  ${Else}
    ${NSD_Check} $RadioCard
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function EqualizerPageLeave
  ${NSD_GetState} $RadioApo $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $Equalizer "apo"
  ${Else}
    StrCpy $Equalizer "card"
  ${EndIf}
FunctionEnd

Section "-Equalizer"
  CreateDirectory "$SettingsDir"
  WriteINIStr "$SettingsDir\OrvatoneServer.ini" "Setup" "Equalizer" "$Equalizer"
SectionEnd

Function .onInit
  !insertmacro FIND_SETTINGS_DIR
  ; The equalizer: as the settings have it, else the card; /EQUALIZER= decides.
  ReadINIStr $Equalizer "$SettingsDir\OrvatoneServer.ini" "Setup" "Equalizer"
  ${If} $Equalizer != "apo"
    StrCpy $Equalizer "card"
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/EQUALIZER=" $0
  ${IfNot} ${Errors}
    ${If} $0 == "apo"
    ${OrIf} $0 == "card"
      StrCpy $Equalizer $0
    ${Else}
      MessageBox MB_OK|MB_ICONSTOP "/EQUALIZER=$0: the equalizer is card or apo." /SD IDOK
      Abort
    ${EndIf}
  ${EndIf}
  ; Preselect autostart when it is on now: the Startup shortcut, or the flag in the settings.
  ReadINIStr $0 "$SettingsDir\OrvatoneServer.ini" "Setup" "Autostart"
  IntOp $0 $0 + 0  ; as the program reads it: a number, anything else is 0
  ${If} ${FileExists} "$SMSTARTUP\Orvatone.lnk"
  ${OrIf} $0 <> 0
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/AUTOSTART=" $0
  ${IfNot} ${Errors}
    ${If} $0 == "1"
      !insertmacro SelectSection ${SecAutostart}
    ${Else}
      !insertmacro UnselectSection ${SecAutostart}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro FIND_SETTINGS_DIR
  StrCpy $RemoveSettings 0
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/REMOVESETTINGS" $0
  ${IfNot} ${Errors}
    StrCpy $RemoveSettings 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.CloseRunning
  Delete "$INSTDIR\${SERVER_EXE}"
  Delete "$INSTDIR\orvatone.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Orvatone.lnk"
  DeleteRegKey HKCU "${UNINST_KEY}"

  ${If} ${FileExists} "$SMSTARTUP\Orvatone.lnk"
    Delete "$SMSTARTUP\Orvatone.lnk"
    ${If} ${FileExists} "$SettingsDir\OrvatoneServer.ini"
      WriteINIStr "$SettingsDir\OrvatoneServer.ini" "Setup" "Autostart" "0"
    ${EndIf}
  ${EndIf}

  ${If} $RemoveSettings == 0
  ${AndIf} ${FileExists} "$SettingsDir\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON1 "Keep your Orvatone settings and presets?$\r$\n$\r$\n$SettingsDir$\r$\n$\r$\nYes keeps them for a later installation; No deletes them." /SD IDYES IDYES keep
    StrCpy $RemoveSettings 1
    keep:
  ${EndIf}
  ${If} $RemoveSettings == 1
    RMDir /r "$SettingsDir"
    DetailPrint "Removed $SettingsDir"
  ${EndIf}
SectionEnd
