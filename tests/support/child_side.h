// What a child machine (child_machine.h) uses on its side, without the test framework, so a
// benchmark's peer can be one too.
#pragma once

#include <string>

namespace qztest {

// One whole line to the parent, from any thread.
void PrintLine(const std::string& line);
// How many entries /proc/self/<folder> has ("task", "fd"); with `linkPrefix`, only those whose link
// begins with it ("socket:").
int CountOwnEntries(const char* folder, const char* linkPrefix = nullptr);

}  // namespace qztest
