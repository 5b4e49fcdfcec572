// The program's registrations with the shell: the call-file (".jjq") and H.323 link (".323") types, the
// browser viewers, the Internet-call client entry, the application path and the application commands.
// Every operation computes its values anew from the install directory in the registry.
//
// Rules the code keeps:
// - Checks only read: they never create a key or write a value.
// - Removal touches only what is ours: the default Internet-call client is cleared only while it names
//   this program, and the H.323 type only while it is registered to it.
// - Shell command lines quote the launcher's path and the "%1" argument.
// - Paths compare without regard to letter case; other values compare exactly.
//
// Threading: any thread; each call opens and closes its own keys.
#pragma once

#include "base/wintypes.h"
#include "framework/cstring.h"

namespace registration {

// HKLM "SOFTWARE\Velor\Ombrel\3.3.0.X" "InstallDirectory", or the installer's default folder.
CString InstallDirectory();
CString ProgramPath();
CString LauncherPath();
// "\"<launcher path>\" \"%1\"".
CString OpenCommand();

void RegisterAppCommands();
BOOL AreAppCommandsRegistered();
void RegisterAppPath();
BOOL IsAppPathRegistered();

// The call-file type, its browser viewer, the application path's default value and this program as the
// Internet-call client (its key, open command and the default client).
void RegisterCallFileType();
void DeregisterCallFileType();
BOOL IsCallFileTypeRegistered();

void RegisterH323FileType();
void DeregisterH323FileType();
BOOL IsH323FileTypeRegistered();

void RegisterNetscapeViewer(LPCSTR mimeType, LPCSTR viewerPath);
BOOL IsNetscapeViewerRegistered(LPCSTR mimeType, LPCSTR viewerPath);

// The H.323 type and the call-file type removed, then this program's Internet-call client key.
void DeregisterShellEntries();

// The product stamp "QZ<file version>_<OEM code>_<language>" written to [Product] "Version" of
// OVERRIDE.INI in the install directory. The file version is the program's own ("FileVersion" of its
// version record), the OEM code HKLM "...\3.3.0.X\OEMInfo" "OEMCode", the language [H.324 Video Stack]
// "Language" of SETUP.INI there (two letters, "EN" by default). FALSE, writing nothing, when the OEM
// code, the install directory or the version is missing or the file cannot be written.
BOOL WriteProductVersion();
// The program's own file version text ("FileVersion" of its version record); FALSE when it has none.
BOOL GetProgramFileVersion(CString& text);
// TRUE when OVERRIDE.INI holds a stamp other than the unset "QZ3.0.0.X_XXX_XX".
BOOL IsProductVersionSet();

// Application path, call-file type, application commands, then the product stamp. FALSE when the
// registrations could not all be written (read back by IsApplicationRegistered).
BOOL RegisterApplication();
BOOL IsApplicationRegistered();
void DeregisterApplication();

enum class Switch { None, Register, Deregister };
// "/register" or "/deregister" anywhere in the command line, in any letter case ("/register" wins),
// performed; the caller then ends.
Switch RunRegistrationSwitch(LPCSTR commandLine);

}  // namespace registration
