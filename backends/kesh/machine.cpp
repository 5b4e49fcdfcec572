/*
 * Moves settings between the registry and the video session. ReadSettings and LocalHandshake read
 * this end's values; WriteRemoteValues stores what the peer sent, and DeleteRemoteValues removes
 * it again. The handshake functions share the path from H324SettingsPath and do nothing, or return
 * a default handshake, when there is none.
 */
#include "machine.h"

#include <cstring>

#include "backends/support/h324settings.h"
#include "backends/support/regvalues.h"
#include "registry/registry.h"

namespace kesh {
namespace {

using backend::ReadBounded;
using backend::ReadDword;

// Creates the key when it is missing. Failure is silent, so callers cannot tell whether the value
// was stored.
void WriteDword(const std::string& path, const std::string& name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

void DeleteValue(const std::string& path, const std::string& name) {
  HKEY key = nullptr;
  // Opens and does not create, so deleting a value that was never written leaves no empty key
  // behind.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, name.c_str());
  RegCloseKey(key);
}

}  // namespace

Settings ReadSettings() {
  Settings s;
  HKEY key = nullptr;
  // Without the key, the defaults from the struct stand.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
  ReadBounded(key, "VideoAnswerSeconds", 1, 3600, s.videoAnswerSeconds);
  ReadBounded(key, "KeepAliveMs", 10, 60000, s.keepAliveMs);
  ReadBounded(key, "MissedKeepAlives", 1, 100, s.missedKeepAlives);
  ReadBounded(key, "StopSeconds", 1, 600, s.stopSeconds);
  RegCloseKey(key);
  return s;
}

std::optional<std::string> H324SettingsPath() { return backend::H324SettingsPath(); }

keshmux::Handshake LocalHandshake() {
  keshmux::Handshake h;
  std::optional<std::string> path = H324SettingsPath();
  if (!path) return h;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path->c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (const TermName& t : kTermNames) {
      DWORD v = 0;
      if (ReadDword(key, ("Lcl_" + std::string(t.name)).c_str(), v)) h.terminal.push_back({t.name, v});
    }
    RegCloseKey(key);
  }
  for (const char* cap : kCapNames) {
    // Each capability has a key of its own, such as "Lcl_H263QCIF_CAP", and one that is missing is
    // left out of the handshake.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (*path + "\\Lcl_" + cap + "_CAP").c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      continue;
    }
    DWORD v = 0;
    if (ReadDword(key, "Rx_MPI", v)) h.capabilities.push_back({cap, v});
    RegCloseKey(key);
  }
  return h;
}

void WriteRemoteValues(const keshmux::Handshake& peer) {
  std::optional<std::string> path = H324SettingsPath();
  if (!path) return;
  for (const keshmux::NamedValue& v : peer.terminal) {
    for (const TermName& t : kTermNames) {
      // The peer's name must equal a listed one before it becomes part of a registry name. A
      // Cpu_Family of 300 exceeds its maximum of 255 and is skipped.
      if (v.name == t.name && v.value <= t.max) WriteDword(*path, "Rem_" + v.name, v.value);
    }
  }
  for (const keshmux::NamedValue& v : peer.capabilities) {
    for (const char* cap : kCapNames) {
      if (v.name == cap && v.value <= kMaxMpi) WriteDword(*path + "\\Rem_" + v.name + "_CAP", "Rx_MPI", v.value);
    }
  }
}

void DeleteRemoteValues() {
  std::optional<std::string> path = H324SettingsPath();
  if (!path) return;
  // Goes through the tables and not a peer's handshake, so it clears values left by any earlier
  // session.
  for (const TermName& t : kTermNames) DeleteValue(*path, "Rem_" + std::string(t.name));
  for (const char* cap : kCapNames) DeleteValue(*path + "\\Rem_" + cap + "_CAP", "Rx_MPI");
}

}  // namespace kesh
