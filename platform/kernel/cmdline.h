// Command lines as the Win32 C runtime splits them into arguments.
#pragma once

#include <string>
#include <vector>

namespace qz {

// The program name ends at the first blank outside quotes and takes no escapes; in the other
// arguments 2n backslashes before a quote give n and the quote opens or closes a quoted part, 2n+1
// give n and a literal quote, "" inside a quoted part is a literal quote, and other backslashes are
// literal. Always at least one element (the program name, possibly empty).
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace qz
