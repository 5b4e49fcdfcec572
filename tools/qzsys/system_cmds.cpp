/*
 * Runs the session commands of qzsys by turning shell arguments into calls on the user and
 * drag-and-drop layers and their outcomes into a printed line and an exit code. SystemCommand
 * picks the handler by the first argument and passes the arguments on with that name still in
 * front, so the handlers count it in argc. Logging off and device changes are one call each. A
 * drop first gathers its options, then finds the window, offers it a data object with the file
 * names, and deletes the sources if the target answered move.
 */
#include "system_cmds.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <cstdlib>
#include <vector>

#include "base/winerror.h"
#include "com/oledrag.h"
#include "kernel/drivemap.h"
#include "kernel/files.h"
#include "user/sysnotices.h"
#include "user/userinput.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qzsys logoff\n"
               "       qzsys device add|remove NAME\n"
               "       qzsys drop [--ctrl] [--shift] --at X,Y --window HANDLE|--class CLASS [--title TEXT] FILE...\n");
  return 2;
}

// The count includes the command's name, so 1 means that nothing follows it.
int LogOff(int argc) {
  if (argc != 1) return Usage();
  const qz::user::LogOffOutcome outcome = qz::user::LogOff();
  if (!outcome.ended) {
    // Zeroed, so that a window without a title prints as an empty name.
    char title[128] = {};
    GetWindowTextA(outcome.refusedBy, title, sizeof title);
    std::printf("the session goes on: the window \"%s\" refused to end it\n", title);
    return 1;
  }
  std::printf("the session ended: %zu windows asked, %zu processes ended\n", outcome.asked,
              outcome.endedProcesses.size());
  return 0;
}

int Device(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string verb = argv[1], name = argv[2];
  DWORD node = 0;
  LONG error = 0;
  if (verb == "add") {
    // Any error other than "already exists" is reported as a node that could not be written.
    if (!qz::user::ArriveDevice(name, &node, &error)) {
      std::fprintf(stderr, "qzsys: the device \"%s\" cannot arrive (%s)\n", name.c_str(),
                   error == ERROR_ALREADY_EXISTS ? "it is present already" : "its node cannot be written");
      return 1;
    }
    std::printf("device node %X: %s arrived\n", static_cast<unsigned>(node), name.c_str());
    return 0;
  }
  if (verb == "remove") {
    if (!qz::user::RemoveDevice(name, &node, &error)) {
      std::fprintf(stderr, "qzsys: no device \"%s\" is present\n", name.c_str());
      return 1;
    }
    std::printf("device node %X: %s removed\n", static_cast<unsigned>(node), name.c_str());
    return 0;
  }
  return Usage();
}

// Accepts a number only when it fills the whole text: "" and "12x" fail. Base 0 also takes
// hexadecimal, so a window handle can be given as 0x1A. The value is written even when the result
// is false.
bool ParseNumber(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 0);
  return end != text && *end == '\0';
}

// Reads the options in any order and checks afterwards that there is a point, a file and a window.
// A handle takes precedence over a class. Exit code 0 means that the target answered with an
// effect and, after a move, that the sources could be deleted.
int Drop(int argc, char** argv) {
  DWORD keys = 0;
  bool at = false;
  POINT point{0, 0};
  HWND window = nullptr;
  std::string className, title;
  bool titled = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // True when another argument follows. An option that needs a value but stands last matches
    // none of the branches that take one, and ends as an unknown "--" option.
    const bool value = i + 1 < argc;
    if (arg == "--ctrl") {
      keys |= MK_CONTROL;
    } else if (arg == "--shift") {
      keys |= MK_SHIFT;
    } else if (arg == "--at" && value) {
      const std::string xy = argv[++i];
      // "10,20" splits at index 2 into "10" and "20"; each side must be a complete number.
      const size_t comma = xy.find(',');
      long x = 0, y = 0;
      if (comma == std::string::npos || !ParseNumber(xy.substr(0, comma).c_str(), x) ||
          !ParseNumber(xy.substr(comma + 1).c_str(), y)) {
        return Usage();
      }
      point = POINT{static_cast<LONG>(x), static_cast<LONG>(y)};
      at = true;
    } else if (arg == "--window" && value) {
      long handle = 0;
      if (!ParseNumber(argv[++i], handle) || handle <= 0) return Usage();
      window = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
    } else if (arg == "--class" && value) {
      className = argv[++i];
    } else if (arg == "--title" && value) {
      title = argv[++i];
      // Keeps an empty title apart from none given: without --title the search passes null, which
      // matches any title.
      titled = true;
    } else if (arg.rfind("--", 0) == 0) {
      return Usage();
    } else {
      // A file manager names files of the root's drives; a Linux path is reached through drive Z:.
      files.push_back(arg[0] == '/' ? qz::ToWindowsPath(arg) : arg);
    }
  }
  if (files.empty() || !at || (!window && className.empty())) return Usage();
  if (!window) window = FindWindowA(className.c_str(), titled ? title.c_str() : nullptr);
  if (!window || !IsWindow(window)) {
    std::fprintf(stderr, "qzsys: no such window\n");
    return 1;
  }
  // The point is in the window's client area; its process places it on the screen.
  OleInitialize(nullptr);
  // The object is released after the drop and before OLE is shut down on this thread.
  IDataObject* data = qz::com::CreateDataObject({{CF_HDROP, qz::com::MakeDropFiles(files)}});
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT hr =
      qz::com::DropOnWindow(window, point, keys, data, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect, true);
  data->Release();
  OleUninitialize();
  if (hr == DRAGDROP_E_NOTREGISTERED) {
    std::fprintf(stderr, "qzsys: the window takes no drops\n");
    return 1;
  }
  std::printf("%s\n", effect == DROPEFFECT_MOVE ? "move" : effect == DROPEFFECT_COPY ? "copy" : "none");
  // Moved: the target has the files now, and the source lets its own go, as a file manager does.
  int code = effect == DROPEFFECT_NONE ? 1 : 0;
  if (effect == DROPEFFECT_MOVE) {
    for (const std::string& f : files) {
      // A file that cannot be deleted makes the exit code 1, but the remaining ones are still
      // tried.
      if (!DeleteFileA(f.c_str())) {
        std::fprintf(stderr, "qzsys: cannot delete %s after the move\n", f.c_str());
        code = 1;
      }
    }
  }
  return code;
}

}  // namespace

int SystemCommand(int argc, char** argv) {
  if (argc < 1) return -1;
  if (std::strcmp(argv[0], "logoff") == 0) return LogOff(argc);
  if (std::strcmp(argv[0], "device") == 0) return Device(argc, argv);
  if (std::strcmp(argv[0], "drop") == 0) return Drop(argc, argv);
  return -1;
}
