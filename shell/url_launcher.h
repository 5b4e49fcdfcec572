// Opens a web page in the user's browser, choosing once per process between writing an internet-shortcut
// file and opening it through the shell, and starting the program registered for ".htm" files with the
// address. Only addresses that pass IsOpenableWebAddress are opened; calls closer together than ten
// seconds open one page (the process's first call always counts). UI thread only.
#pragma once

#include "base/wintypes.h"

// 1 when the page was handed to the shell or the call was debounced; 0 on any failure (the caller shows
// its box), a refused address and a shortcut file that cannot be written included.
BOOL OpenUrl(LPCSTR address);
// Decides the method; 1 when one is usable. A failed choice is tried again by the next call.
BOOL ChooseUrlMethod();
// Forgets the choice and the debounce (tests).
void ResetUrlLauncher();
