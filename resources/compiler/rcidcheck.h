// The build check of resource ids: every id of the shared ids header that the code names must exist in
// the compiled resource module as what its prefix says, and every resource the code names by text
// ("IDB_SPLASH") must exist by that name.
//
//   IDS_ a string   IDD_ a dialog   IDM_ a menu   IDB_ a bitmap   IDI_ an icon   IDR_ a resource of any type
//   IDC_ a control of some dialog, or a cursor   ID_ a command of some menu
#pragma once

#include <string>
#include <vector>

namespace qz::rc {

struct SourceFile {
  std::string path;
  std::string text;
};

// `idList` is the compiler's ListIds output; `headerNumbers` the header's macros ("NAME VALUE" pairs,
// as ListIds' define lines give them). Returns one "path:line: message" per fault; empty when all hold.
std::vector<std::string> CheckIds(const std::string& idList,
                                  const std::vector<std::pair<std::string, uint32_t>>& headerNumbers,
                                  const std::vector<SourceFile>& sources);

}  // namespace qz::rc
