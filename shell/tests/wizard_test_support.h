// What the wizards' tests share.
#pragma once

#include <string>

#include "call_dialogs_test_support.h"
#include "framework/afxpropsheet.h"

namespace wizardtest {

// The usable wizard buttons as a word: B(ack), N(ext), F(inish).
inline std::string Buttons(CPropertySheet& w) {
  using calltest::Enabled;
  using calltest::Visible;
  std::string out;
  if (Enabled(&w, ID_WIZBACK)) out += "B";
  if (Visible(&w, ID_WIZNEXT) && Enabled(&w, ID_WIZNEXT)) out += "N";
  if (Visible(&w, ID_WIZFINISH) && Enabled(&w, ID_WIZFINISH)) out += "F";
  return out;
}

}  // namespace wizardtest
