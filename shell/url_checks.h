// What the web page launcher checks and builds before anything reaches the shell. Addresses come from
// settings anybody with write access to the machine's store can change, so only web addresses that can
// neither add lines to a shortcut file nor break out of one quoted argument are opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/wintypes.h"

// The longest address a shortcut file holds: its 520-byte text less the fixed lines and the zero.
inline constexpr size_t kMaxWebAddress = 493;

// An http or https address of at most kMaxWebAddress characters without control characters or quotes.
bool IsOpenableWebAddress(std::string_view address);

// The internet-shortcut file's text for a checked address; none for any other.
std::optional<std::string> ShortcutFileText(std::string_view address);

// A checked address as the browser's one quoted argument; none for any other.
std::optional<std::string> BrowserArgument(std::string_view address);

// Calls closer together than ten seconds open one page. The first call of the process always counts,
// however soon after the machine's start it comes; tick counts wrap.
class CUrlDebounce {
 public:
  // Whether a call at `now` (milliseconds) is accepted; an accepted call starts the next wait.
  bool Accept(DWORD now);

 private:
  bool m_bAccepted = false;
  DWORD m_nLast = 0;
};
