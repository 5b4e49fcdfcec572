// Driver pieces for the data-conferencing suites: the windows an X server maps while a test watches
// (a dialog that is up for a moment is seen too), and the ink of a text in a dialog's font, drawn by a
// root's probe ("dlgink <text>").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui_driver.h"

namespace qztest::ui {

// Every top-level window mapped on `display` from its construction on, by name.
class MapWatch {
 public:
  explicit MapWatch(const std::string& display);
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;
  // Whether a window of that name was mapped, within the limit.
  bool Saw(const std::string& name, std::chrono::milliseconds limit = kLimit);
  std::vector<std::string> Names();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Desk::StartAll once no process listens at any side's address already: the readiness check goes by the
// address alone, so a program left from an earlier run (a killed test's, stopped perhaps) would pass it
// and take the calls meant for the new one.
bool StartAllAtFreeAddresses(Desk& desk, const std::vector<Side*>& sides, std::string& why);

// `text` as a dialog's controls ink it, drawn by the side's probe; empty when it drew nothing.
Ink DialogInk(Side& s, const std::string& text);
// The probe's side: `text` drawn black on white in the font a dialog template's 8-point
// "MS Sans Serif" gives its controls, in the answer form ParseInk reads.
std::string DrawDialogInk(const std::string& text);

}  // namespace qztest::ui
