// Resource and control identifiers of the Windows program. docs/windows.md lists them for
// the test probe; keep both in step.
#pragma once

#define IDI_MAINICON 1

// Main window menu commands (WM_COMMAND, wParam low word).
#define IDM_SETUP 1001
#define IDM_QUIT 1002
#define IDM_UPDATE 1003
#define IDM_ABOUT 1004
#define IDM_HOTKEYS 1005            /* Options -> Hotkeys... */
// Tray pop-up menu commands.
#define IDM_TRAY_SHOW 1011
#define IDM_TRAY_QUIT 1012
#define IDM_TRAY_WEB 1013           /* Open web remote */
#define IDM_TRAY_AUTO 1014          /* Automatic presets (a check mark) */
#define IDM_TRAY_HOTKEYS 1015       /* Hotkeys... */
#define IDM_TRAY_PAIR 1016          /* Pair a phone... */
#define IDM_TRAY_CORRECTION 1017    /* Headphone correction (a check mark: on) */
#define IDM_TRAY_PRESET_FIRST 1100 /* Presets -> the n-th preset by name: 1100 + n, n < 100 */

// Main window controls.
#define IDC_GBEQ 100
#define IDC_TB_FIRST 101   /* tb30 = 101 ... tb16k = 110 */
#define IDC_LABEL_FIRST 201 /* Label1 = 201 ... Label10 = 210 */

// Setup dialog.
#define IDC_SETUP_GROUP 300
#define IDC_SETUP_PORTLABEL 301
#define IDC_SETUP_PORT 302
#define IDC_SETUP_AUTOSTART 303
#define IDC_SETUP_WEBPORTLABEL 304
#define IDC_SETUP_WEBPORT 305

// About box.
#define IDC_ABOUT_GROUP 400
#define IDC_ABOUT_TITLE 401
#define IDC_ABOUT_ICON 402
#define IDC_ABOUT_MAKER 403
#define IDC_ABOUT_CONTACTLABEL 404
#define IDC_ABOUT_MAIL 405

// Hotkeys dialog.
#define IDC_HOTKEYS_GROUP 500
#define IDC_HOTKEYS_LABEL_FIRST 501  /* Next preset = 501, Previous preset = 502, Flat = 503, Correction on/off = 504 */
#define IDC_HOTKEYS_KEY_FIRST 511    /* their msctls_hotkey32 controls: 511 ... 514 */
#define IDC_HOTKEYS_PRESETLABEL 520
#define IDC_HOTKEYS_PRESET 521       /* the preset whose own key is shown (a drop-down list) */
#define IDC_HOTKEYS_PRESETKEY 522    /* its msctls_hotkey32 control */
#define IDC_HOTKEYS_NOTIFY 523
#define IDC_HOTKEYS_PROBLEMS 524     /* what does not work now */
