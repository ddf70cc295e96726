; Windows installer: the 64-bit VST3 module into the common VST3 folder and the
; factory presets into the VST3 preset folder for all users, with an uninstaller
; listed under Add/Remove Programs. scripts/package builds it with Debian's
; makensis and passes the defines checked below.

!ifndef VERSION | MODULE | PRESET_FILES | PRESET_REMOVAL | LICENSE_FILE | SIZE_KB | OUTFILE | ART
    !error "Build this installer with scripts/package"
!endif

Unicode true
; A 64-bit installer: 32-bit Windows refuses to start it at all.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define BUNDLE "$COMMONFILES64\VST3\Corvalline.vst3"
!define MODULE_FOLDER "${BUNDLE}\Contents\x86_64-win"
; With the shell folders set for all users, $APPDATA is %ProgramData%.
!define PRESET_ROOT "$APPDATA\VST3 Presets"
!define PRESET_FOLDER "${PRESET_ROOT}\Tarnwick\Corvalline"
!define UNINSTALLER "Uninstall Corvalline.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwick Corvalline"

Name "Corvalline ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tarnwick\Corvalline"
BrandingText "Tarnwick"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Corvalline"
VIAddVersionKey "CompanyName" "Tarnwick"
VIAddVersionKey "FileDescription" "Corvalline ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Tarnwick, GPL-3.0-or-later"

; The artwork (packaging/windows/make-installer-art.sh) and the window's colours.
!define MUI_ICON "${ART}\corvalline.ico"
!define MUI_UNICON "${ART}\corvalline.ico"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${ART}\header.bmp"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${ART}\welcome.bmp"
!define MUI_BGCOLOR "F5F2E9"
!define MUI_TEXTCOLOR "233C3B"

!define MUI_WELCOMEPAGE_TEXT "This installs Corvalline ${VERSION}, a bus compressor, for every user of this computer: the VST3 plug-in and its twelve factory presets.$\r$\n$\r$\nClose your audio programs before you continue; they find Corvalline when they next scan for plug-ins.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME

; The GPL grants rights and asks nothing of someone who only uses the program,
; so it is shown to read, with Next, not as terms to accept.
!define MUI_PAGE_HEADER_TEXT "License"
!define MUI_PAGE_HEADER_SUBTEXT "Corvalline is free software under the GNU GPL."
!define MUI_LICENSEPAGE_TEXT_TOP "Corvalline is free software: you may use, study, share and change it under the terms below."
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Nothing needs to be accepted to use Corvalline; the license matters when you pass the program on or change it. Click Next to install."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"

!insertmacro MUI_PAGE_INSTFILES

!define MUI_FINISHPAGE_TITLE "Corvalline is installed"
!define MUI_FINISHPAGE_TEXT "The plug-in:$\r$\n${BUNDLE}$\r$\n$\r$\nThe factory presets:$\r$\n${PRESET_FOLDER}$\r$\n$\r$\nLet your audio program scan for new plug-ins, then add Corvalline to a track; the program's preset browser lists the presets."
!define MUI_FINISHPAGE_TEXT_LARGE
!insertmacro MUI_PAGE_FINISH
; The confirmation names what goes: the plug-in and its presets live outside the
; folder of the uninstaller, which is all the page would show by itself.
; The text has room for about four lines.
!define MUI_UNCONFIRMPAGE_TEXT_TOP "This removes the Corvalline plug-in ${BUNDLE} and its factory presets in ${PRESET_FOLDER}, for all users."
!define MUI_UNCONFIRMPAGE_TEXT_LOCATION "Uninstaller and notices:"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

!macro RequireAdministrator
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "Admin"
        MessageBox MB_ICONSTOP "Corvalline is installed for all users of this computer. Please run this as an administrator." /SD IDOK
        SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
        Quit
    ${EndIf}
    SetShellVarContext all
    SetRegView 64
!macroend

; Shared folders that the installer creates are noted, so that uninstalling
; removes them again (when empty), and only them.
!macro NoteIfCreating FOLDER VALUE
    ${IfNot} ${FileExists} "${FOLDER}\*.*"
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${VALUE}" 1
    ${EndIf}
!macroend

!macro RemoveIfCreated FOLDER VALUE
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "${VALUE}"
    ${If} $0 == 1
        RMDir "${FOLDER}"
    ${EndIf}
!macroend

Function .onInit
    !insertmacro RequireAdministrator
FunctionEnd

Function un.onInit
    !insertmacro RequireAdministrator
FunctionEnd

Section "Corvalline"
    !insertmacro NoteIfCreating "$COMMONFILES64\VST3" "CreatedVst3Folder"
    !insertmacro NoteIfCreating "${PRESET_ROOT}" "CreatedPresetFolder"

    SetOutPath "${MODULE_FOLDER}"
    File "/oname=Corvalline.vst3" "${MODULE}"

    SetOutPath "${PRESET_FOLDER}"
    !include "${PRESET_FILES}"

    SetOutPath "$INSTDIR"
    File "packaging/THIRD-PARTY-NOTICES.txt"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Corvalline"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tarnwick"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${UNINSTALLER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes the installed files by name: anything else in these folders, such as
; presets the user saved there, stays.
Section "Uninstall"
    Delete "${MODULE_FOLDER}\Corvalline.vst3"
    RMDir "${MODULE_FOLDER}"
    RMDir "${BUNDLE}\Contents"
    RMDir "${BUNDLE}"

    !include "${PRESET_REMOVAL}"
    RMDir "${PRESET_FOLDER}"
    RMDir "${PRESET_ROOT}\Tarnwick"

    !insertmacro RemoveIfCreated "$COMMONFILES64\VST3" "CreatedVst3Folder"
    !insertmacro RemoveIfCreated "${PRESET_ROOT}" "CreatedPresetFolder"

    Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    RMDir "$PROGRAMFILES64\Tarnwick"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
