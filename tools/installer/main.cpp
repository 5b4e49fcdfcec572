// qzinstall: installs the program into the root ($QZ_ROOT, else ~/.local/share/qz30).
//   qzinstall [--version V] [--program FILE]... [--system-module FILE]... [--windows-tool NAME=FILE]...
//             [--data FOLDER] [--licence-accepted] [--modem-number DIGITS] [--address 127.X.Y.Z]
//             [--check] [--pictures FOLDER] [--browser FILE] [--update-agent FILE] [--update-key FILE]
//             [--chat FILE] [--whiteboard FILE] [--conferencing FILE]
// The version defaults to the build's product version, the modem's number to 5550101, the root's own
// loopback address to 127.0.0.2; a root installed again keeps its own address and number unless new
// ones are given. --check only answers, by its exit code, whether the root holds an installation.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "base/environment.h"
#include "installer.h"

namespace {

int Run(int argc, char** argv) {
  installer::Source source;
  source.version = QZ_PRODUCT_VERSION_TEXT;
  bool check = false;
  installer::KeepRootIdentity(source);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--check") {
      check = true;
    } else if (arg == "--licence-accepted") {
      source.licenceAccepted = true;
    } else if (arg == "--version" && hasValue) {
      source.version = argv[++i];
    } else if (arg == "--program" && hasValue) {
      source.programFiles.emplace_back(argv[++i]);
    } else if (arg == "--system-module" && hasValue) {
      source.systemModules.emplace_back(argv[++i]);
    } else if (arg == "--windows-tool" && hasValue) {
      source.windowsTools.emplace_back(argv[++i]);
    } else if (arg == "--modem-number" && hasValue) {
      source.modemNumber = argv[++i];
    } else if (arg == "--address" && hasValue) {
      source.address = argv[++i];
    } else if (arg == "--data" && hasValue) {
      source.dataFolder = argv[++i];
    } else if (arg == "--pictures" && hasValue) {
      source.picturesFolder = argv[++i];
    } else if (arg == "--browser" && hasValue) {
      source.browser = argv[++i];
    } else if (arg == "--conferencing" && hasValue) {
      source.conferencing = argv[++i];
    } else if (arg == "--chat" && hasValue) {
      source.chatTool = argv[++i];
    } else if (arg == "--whiteboard" && hasValue) {
      source.whiteboardTool = argv[++i];
    } else if (arg == "--update-agent" && hasValue) {
      source.updateAgent = argv[++i];
    } else if (arg == "--update-key" && hasValue) {
      source.updateKey = argv[++i];
    } else {
      std::fprintf(stderr, "qzinstall: unknown or incomplete argument '%s'\n", arg.c_str());
      return 2;
    }
  }
  if (check) return installer::IsInstalled() ? 0 : 1;
  std::vector<std::string> errors;
  if (!installer::Install(source, errors)) {
    for (const auto& e : errors) std::fprintf(stderr, "qzinstall: %s\n", e.c_str());
    return 1;
  }
  std::printf("Installed into %s (%s)\n", qz::RootDir().c_str(), installer::kInstallFolder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A root that cannot even be made is said in one line, not by an abort.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qzinstall: %s\n", e.what());
    return 1;
  }
}
