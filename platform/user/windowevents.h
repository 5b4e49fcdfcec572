// Changes to windows, for the parts of the platform that mirror windows elsewhere: the session's table
// of top-level windows and the display.
//
// Sinks are called on the thread that made the change, with neither the user lock nor the kernel lock
// held, after the change is in place. A sink reads what it needs through the public functions and must not
// wait on another thread's window: it records and wakes its own thread.
#pragma once

#include "user/user.h"

namespace qz::user {

enum class WindowChange : unsigned {
  Created,      // WM_CREATE succeeded
  Destroyed,    // WM_DESTROY is about to be sent; the handle still resolves
  Visibility,   // shown or hidden
  Geometry,     // moved, sized, minimized, maximized or restored
  ZOrder,       // its place among its siblings
  Text,         // the window text
  Properties,   // SetProp or RemoveProp
  Activation,   // active or foreground window changed to it, or away from it
  Region,       // its window region
  Invalidated,  // part of it needs painting
};

class WindowSink {
 public:
  virtual ~WindowSink() = default;
  virtual void WindowChanged(HWND hwnd, WindowChange change) = 0;
};

// A sink stays registered until removed; RemoveWindowSink returns once no call into it runs.
void AddWindowSink(WindowSink* sink);
void RemoveWindowSink(WindowSink* sink);

// Called by the window functions; cheap when no sink is registered.
void NotifyWindowChange(HWND hwnd, WindowChange change);

}  // namespace qz::user
