// qzsys: the system's own tools for a root, run from a shell.
//   qzsys mixer list                          every control: its line, name and value
//   qzsys mixer get LINE CONTROL              one control's value
//   qzsys mixer set LINE CONTROL VALUE        sets it (volumes 0-65535, switches 0 or 1)
// LINE is a destination ("speakers", "wavein") or a source on it ("speakers/wave", "speakers/microphone",
// "wavein/microphone"); CONTROL is "volume", "mute" or "on". Exit code 0 on success, 1 when the mixer
// refuses, 2 for a usage error.
//   qzsys reg set HKLM|HKCU\\KEY NAME sz|dword VALUE   writes a registry value of the root (the key is made)
//   qzsys lkw                                 prints the connection-diagnosis tool's report
// and the session's own commands (system_cmds.h): logoff, device.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lkw.h"
#include "mm/mixer.h"
#include "registry/registry.h"
#include "system_cmds.h"

namespace {

// The mixer calls take an object handle, and MIXER_OBJECTF_HMIXER tells them that it is an open
// mixer.
HMIXEROBJ Obj(HMIXER m) { return reinterpret_cast<HMIXEROBJ>(m); }

// Lowers ASCII letters and leaves other bytes alone. The result is cut at 64 characters, which is
// longer than any line or control name built here.
std::string Lower(const char* text) {
  std::string s;
  for (const char* p = text; *p && s.size() < 64; ++p) s += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
  return s;
}

// Gives the word that the CONTROL argument is compared with. A type without a word of its own
// still gets an entry, under "?".
const char* ControlName(DWORD type) {
  switch (type) {
    case MIXERCONTROL_CONTROLTYPE_VOLUME:
      return "volume";
    case MIXERCONTROL_CONTROLTYPE_MUTE:
      return "mute";
    case MIXERCONTROL_CONTROLTYPE_ONOFF:
      return "on";
    default:
      return "?";
  }
}

// One control as the shell names it: line and control are matched against the arguments, and id is
// what the mixer's get and set calls take.
struct Entry {
  std::string line;
  std::string control;
  DWORD id;
};

// Every control of the mixer, by line path and control name.
std::vector<Entry> Controls(HMIXER m) {
  // Stays empty when the device's capabilities cannot be read; "list" then prints nothing, and get
  // and set find no control.
  std::vector<Entry> out;
  MIXERCAPSA caps{};
  if (mixerGetDevCapsA(0, &caps, sizeof caps) != MMSYSERR_NOERROR) return out;
  // Appends the controls of one line under the given path. A line whose controls cannot be read
  // adds nothing, and the walk goes on with the next one.
  auto addLine = [&](const MIXERLINEA& line, const std::string& path) {
    std::vector<MIXERCONTROLA> controls(line.cControls);
    MIXERLINECONTROLSA lc{};
    lc.cbStruct = sizeof lc;
    lc.dwLineID = line.dwLineID;
    lc.cControls = line.cControls;
    lc.cbmxctrl = sizeof(MIXERCONTROLA);
    lc.pamxctrl = controls.data();
    // The count is tested first, because an empty vector has no storage to hand to the query.
    if (line.cControls == 0 ||
        mixerGetLineControlsA(Obj(m), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR)
      return;
    for (const MIXERCONTROLA& c : controls) out.push_back({path, ControlName(c.dwControlType), c.dwControlID});
  };
  // Destinations, and the sources of each, are walked up to 16, whatever count the driver reports.
  // One that gives no line information is skipped.
  for (DWORD d = 0; d < caps.cDestinations && d < 16; ++d) {
    MIXERLINEA dest{};
    dest.cbStruct = sizeof dest;
    dest.dwDestination = d;
    if (mixerGetLineInfoA(Obj(m), &dest, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR)
      continue;
    // A destination that is not the speakers is named "wavein", and below, a source that is not
    // the wave output is named "microphone". A source's path is the two joined, as in
    // "speakers/wave".
    const std::string destName = dest.dwComponentType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS ? "speakers" : "wavein";
    addLine(dest, destName);
    for (DWORD s = 0; s < dest.cConnections && s < 16; ++s) {
      MIXERLINEA src{};
      src.cbStruct = sizeof src;
      src.dwDestination = d;
      src.dwSource = s;
      if (mixerGetLineInfoA(Obj(m), &src, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR)
        continue;
      addLine(src,
              destName + "/" + (src.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT ? "wave" : "microphone"));
    }
  }
  return out;
}

// On a set the value is read through the pointer, on a get it is written there.
MMRESULT Details(HMIXER m, DWORD id, DWORD* value, bool set) {
  return set ? qz::mm::SetMixerControlValue(m, id, *value) : qz::mm::GetMixerControlValue(m, id, value);
}

int Usage() {
  std::fprintf(stderr,
               "usage: qzsys mixer list | get LINE CONTROL | set LINE CONTROL VALUE\n"
               "       qzsys reg set HKLM|HKCU\\KEY NAME sz|dword VALUE\n");
  return 2;
}

// Opens the mixer and collects its controls before looking at the verb. From then on the branches
// only set the code, so that the handle is closed in one place at the end.
int Mixer(int argc, char** argv) {
  if (argc < 1) return Usage();
  const std::string verb = argv[0];
  HMIXER m = nullptr;
  // No callback is asked for: this process does not listen for changes, it only makes them.
  if (mixerOpen(&m, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    std::fprintf(stderr, "qzsys: the mixer cannot be opened\n");
    return 1;
  }
  const std::vector<Entry> controls = Controls(m);
  int code = 0;
  // A control whose value cannot be read is left out of the list, and the exit code stays 0.
  if (verb == "list" && argc == 1) {
    for (const Entry& e : controls) {
      DWORD v = 0;
      if (Details(m, e.id, &v, false) == MMSYSERR_NOERROR)
        std::printf("%s %s %lu\n", e.line.c_str(), e.control.c_str(), static_cast<unsigned long>(v));
    }
  } else if ((verb == "get" && argc == 3) || (verb == "set" && argc == 4)) {
    // Line and control match in either case, so "Speakers Volume" works; the verb must be in lower
    // case.
    const std::string line = Lower(argv[1]), control = Lower(argv[2]);
    // Points into the controls vector, which does not change after this. The search runs to the
    // end, so of two entries with the same names the last is used.
    const Entry* found = nullptr;
    for (const Entry& e : controls)
      if (e.line == line && e.control == control) found = &e;
    // An unknown line or control counts as a usage error, 2, unlike a refusal by the mixer, 1.
    if (!found) {
      std::fprintf(stderr, "qzsys: no control '%s' on line '%s'\n", control.c_str(), line.c_str());
      code = 2;
    } else if (verb == "get") {
      DWORD v = 0;
      if (Details(m, found->id, &v, false) == MMSYSERR_NOERROR) {
        std::printf("%lu\n", static_cast<unsigned long>(v));
      } else {
        code = 1;
      }
    } else {
      // strtoul reports overflow through errno alone and does not clear it on success, so it is
      // zeroed first. No digits leave end at the start, and "12x" leaves it at the x; both give 2.
      // The range test matters where long has 64 bits. 70000 passes here and is left to the mixer
      // to refuse, which gives 1.
      errno = 0;
      char* end = nullptr;
      const unsigned long v = std::strtoul(argv[3], &end, 10);
      if (errno || end == argv[3] || *end || v > 0xFFFFFFFFul) {
        std::fprintf(stderr, "qzsys: '%s' is not a value\n", argv[3]);
        code = 2;
      } else {
        DWORD value = static_cast<DWORD>(v);
        if (Details(m, found->id, &value, true) != MMSYSERR_NOERROR) {
          std::fprintf(stderr, "qzsys: the mixer refuses %lu for %s %s\n", v, line.c_str(), control.c_str());
          code = 1;
        }
      }
    }
  } else {
    code = Usage();
  }
  mixerClose(m);
  return code;
}

// Takes five arguments: "set", the path, the value's name, its type and its data. The type and the
// number are checked before the key is made, so a usage error leaves the registry as it was.
int Registry(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[0], "set") != 0) return Usage();
  const std::string path = argv[1];
  const size_t slash = path.find('\\');
  const std::string hive = path.substr(0, slash);
  HKEY root = hive == "HKLM" ? HKEY_LOCAL_MACHINE : hive == "HKCU" ? HKEY_CURRENT_USER : nullptr;
  // Without a backslash the hive is the whole path, so "HKCU" alone passes the first test and is
  // turned away by the second.
  if (root == nullptr || slash == std::string::npos) return Usage();
  const std::string type = argv[3];
  DWORD number = 0;
  if (type == "dword") {
    errno = 0;
    char* end = nullptr;
    // Base 0 follows the prefix: "0x10" is 16 and "010" is 8. The mixer's values are decimal.
    const unsigned long v = std::strtoul(argv[4], &end, 0);
    if (errno || end == argv[4] || *end || v > 0xFFFFFFFFul) return Usage();
    number = static_cast<DWORD>(v);
  } else if (type != "sz") {
    return Usage();
  }
  HKEY key = nullptr;
  if (RegCreateKeyExA(root, path.substr(slash + 1).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    std::fprintf(stderr, "qzsys: cannot open %s\n", path.c_str());
    return 1;
  }
  // The size of a text counts its terminating zero, so "abc" is stored as 4 bytes.
  const LONG rc = type == "dword"
                      ? RegSetValueExA(key, argv[2], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number)
                      : RegSetValueExA(key, argv[2], 0, REG_SZ, reinterpret_cast<const BYTE*>(argv[4]),
                                       static_cast<DWORD>(std::strlen(argv[4]) + 1));
  // Closed before the result is looked at, so that a failed write also releases the key.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "qzsys: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

}  // namespace

// Mixer, Registry and Lkw get the arguments after their own name, while SystemCommand gets its
// name as argv[0].
int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "mixer") == 0) return Mixer(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "reg") == 0) return Registry(argc - 2, argv + 2);
  // A negative code means that the command is not one of the session's, and the search goes on.
  // Any other code, a usage error's 2 included, is final. With no arguments the count passed is 0,
  // which also gives -1, and the usage text follows.
  if (const int code = SystemCommand(argc - 1, argv + 1); code >= 0) return code;
  if (argc >= 2 && std::strcmp(argv[1], "lkw") == 0) return Lkw(argc - 2, argv + 2);
  return Usage();
}
