#include "network_install.h"

#include <filesystem>
#include <string>

#include "kernel/drivemap.h"

namespace qztest {
namespace {

// The copy sets the error code last, so the result tells whether the file arrived, not whether its
// folder had to be made.
bool Install(const char* built, const std::string& windowsPath) {
  const std::string target = qz::ToHostPath(windowsPath);
  if (target.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
  std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace

// Stops at the first copy that fails; earlier ones stay.
bool InstallNetworkTools() {
  return Install(QZ_TOOL_WINIPCFG, "C:\\WINDOWS\\WINIPCFG.EXE") && Install(QZ_TOOL_ROUTE, "C:\\WINDOWS\\ROUTE.EXE") &&
         Install(QZ_TOOL_COMMAND, "C:\\WINDOWS\\COMMAND.COM");
}

bool InstallDialUpModules() {
  return Install(QZ_MODULE_RASAPI32, "C:\\WINDOWS\\SYSTEM\\RASAPI32.DLL") &&
         Install(QZ_MODULE_RNAUI, "C:\\WINDOWS\\SYSTEM\\RNAUI.DLL");
}

}  // namespace qztest
