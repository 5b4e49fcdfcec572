// Installs the stand-in network tools and dial-up modules into the running test's root, where the
// program finds them: the tools in the Windows folder, the modules in the system folder.
#pragma once

namespace qztest {

// WINIPCFG.EXE, ROUTE.EXE and COMMAND.COM in C:\WINDOWS.
bool InstallNetworkTools();
// RASAPI32.DLL and RNAUI.DLL in C:\WINDOWS\SYSTEM.
bool InstallDialUpModules();

}  // namespace qztest
