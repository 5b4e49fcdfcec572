// The X11 presenter (QZ_DISPLAY=x11): every visible top-level window is an X window showing its surface.
//
// One X connection per process, used only by one event thread. Window changes and new surface pixels are
// queued to that thread; X exposure, pointer, keyboard and focus events become platform input, routed to
// the owning thread's queue. Window regions become the X window's shape. The X windows bypass the window
// manager (override-redirect): the program draws its own frames and places its windows itself.
#pragma once

#include <string>

#include "user/user.h"

namespace qz::display {

// Connects to the named display ($DISPLAY when empty) and starts presenting; false (and a message on
// stderr) when the display cannot be opened or lacks the SHAPE extension. Idempotent once it succeeded.
bool StartX11(const std::string& display = {});
bool X11Running();
// The X window showing a top-level window (0 while it has none).
unsigned long X11WindowOf(HWND top);
// Returns once the event thread has carried out everything queued so far and the server has done it too;
// false after `timeoutMs` of real time.
bool X11Flush(int timeoutMs = 5000);

}  // namespace qz::display
