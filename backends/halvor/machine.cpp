/*
 * Reads the session manager's settings from the registry and carries terminal values and video
 * capabilities between the registry and the lists exchanged with a peer. What this machine offers
 * comes from the Lcl_ values and from quenby.dll's capability table; what the peer offered is
 * stored under Rem_ names below the same key, until DeleteRemoteTermValues removes it. Nothing
 * here reports a failure: readers fall back to defaults or an empty list, and writers return
 * without writing.
 */
#include "machine.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "base/winerror.h"
#include "callcontrol/records.h"
#include "modules/modules.h"
#include "backends/support/regvalues.h"
#include "registry/registry.h"

namespace halvor {
namespace {

// The terminal values' key, which the program reads too (backends/README.md).
constexpr char kTermcapsKey[] = "SOFTWARE\\Velor\\QZRMS\\Termcaps\\H323";

using backend::ReadBounded;
using backend::ReadDword;

// The capability entries of the picture sizes, by the record's interval index (SQCIF to 16CIF).
constexpr const char* kRemoteCapEntries[] = {"Rem_H263SQCIF_CAP", "Rem_H263QCIF_CAP", "Rem_H263CIF_CAP",
                                             "Rem_H263CIF4_CAP", "Rem_H263CIF16_CAP"};
constexpr uint32_t kH263Kind = 2;  // the capability store's kind of an H.263 record
constexpr uint8_t kMaxMpi = 32;

// Only the Rx_MPI value goes; the entry's key stays. An entry that was never created is skipped.
void DeleteRemoteCapabilities(HKEY termcaps) {
  for (const char* entry : kRemoteCapEntries) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(termcaps, entry, 0, KEY_WRITE, &key) != ERROR_SUCCESS) continue;
    RegDeleteValueA(key, "Rx_MPI");
    RegCloseKey(key);
  }
}

std::vector<std::string> CodecNames(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) {
    // A blank name is emptied here, since npos erases everything, and is dropped below. " g711,
    // ,G723" thus gives G711 and G723.
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    // The unsigned char matters: toupper is undefined for negative char values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

}  // namespace

Settings ReadSettings() {
  Settings s;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
  // Read through a 32-bit variable; the upper bound of 65535 keeps the cast back from losing bits.
  uint32_t port = s.signallingPort;
  ReadBounded(key, "SignallingPort", 0, 65535, port);
  s.signallingPort = static_cast<uint16_t>(port);
  ReadBounded(key, "RingTimeoutMs", 1, 3600000, s.ringTimeoutMs);
  ReadBounded(key, "KeepAliveIntervalMs", 1, 600000, s.keepAliveMs);
  ReadBounded(key, "KeepAliveMisses", 1, 100, s.keepAliveMisses);
  ReadBounded(key, "ConnectTimeoutMs", 1, 600000, s.connectTimeoutMs);
  ReadBounded(key, "RecordTimeoutMs", 1, 600000, s.recordTimeoutMs);
  ReadBounded(key, "ReportIntervalMs", 100, 60000, s.reportIntervalMs);
  char text[kMaxText + 1] = {};
  // One byte is held back, so the text stays terminated even if the stored string has no
  // terminator. A value longer than 255 bytes fails the query and leaves the default list.
  DWORD type = 0, size = sizeof text - 1;
  if (RegQueryValueExA(key, "AudioCodecs", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    s.audioCodecs.assign(text, strnlen(text, sizeof text - 1));
  }
  RegCloseKey(key);
  return s;
}

// One shared name is enough, whatever its case or place: "G711,G723" meets "g723". An empty list
// meets nothing.
bool CodecsMeet(const std::string& a, const std::string& b) {
  const std::vector<std::string> mine = CodecNames(a);
  for (const std::string& name : CodecNames(b)) {
    if (std::find(mine.begin(), mine.end(), name) != mine.end()) return true;
  }
  return false;
}

std::vector<TermValue> LocalTermValues() {
  std::vector<TermValue> out;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTermcapsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  for (const char* name : kTermValueNames) {
    DWORD v = 0;
    // Names are offered without the Lcl_ prefix; the receiving side adds Rem_ to them. Values that
    // cannot be read are left out.
    if (ReadDword(key, ("Lcl_" + std::string(name)).c_str(), v)) out.push_back({name, v});
  }
  RegCloseKey(key);
  return out;
}

void WriteRemoteTermValues(const std::vector<TermValue>& values) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTermcapsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  for (const TermValue& t : values) {
    const auto* known = std::find_if(std::begin(kTermValueNames), std::end(kTermValueNames),
                                     [&](const char* n) { return t.name == n; });
    // The names come from the peer, so only those in the fixed list may become registry values.
    if (known == std::end(kTermValueNames)) continue;
    const DWORD v = t.value;
    RegSetValueExA(key, ("Rem_" + t.name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  RegCloseKey(key);
}

void WriteRemoteCapabilities(const std::vector<std::vector<uint8_t>>& records) {
  HKEY termcaps = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTermcapsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &termcaps, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  // A previous call's sizes do not outlive it into this one.
  DeleteRemoteCapabilities(termcaps);
  for (size_t size = 0; size < std::size(kRemoteCapEntries); ++size) {
    uint8_t interval = 0;
    for (const std::vector<uint8_t>& bytes : records) {
      // The copy below fills a fixed array, so only records of exactly that size may reach it.
      if (bytes.size() != cfx::kCapabilityRecordSize) continue;
      cfx::CapabilityRecord r;
      std::copy(bytes.begin(), bytes.end(), r.bytes);
      // The first H.263 record with a nonzero interval for this size decides: intervals 0, 2 and 1
      // in turn give 2.
      if (r.Kind() == kH263Kind && r.PictureInterval(static_cast<int>(size)) != 0) {
        interval = r.PictureInterval(static_cast<int>(size));
        break;
      }
    }
    // An interval over 32 drops the size altogether; later records are not searched for a better
    // one.
    if (interval == 0 || interval > kMaxMpi) continue;
    HKEY key = nullptr;
    if (RegCreateKeyExA(termcaps, kRemoteCapEntries[size], 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      continue;
    }
    const DWORD v = interval;
    RegSetValueExA(key, "Rx_MPI", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
  }
  RegCloseKey(termcaps);
}

void DeleteRemoteTermValues() {
  HKEY key = nullptr;
  // Opened, not created: without the key there is nothing to delete.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTermcapsKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
  for (const char* name : kTermValueNames) RegDeleteValueA(key, ("Rem_" + std::string(name)).c_str());
  DeleteRemoteCapabilities(key);
  RegCloseKey(key);
}

std::vector<std::vector<uint8_t>> LocalCapabilities() {
  std::vector<std::vector<uint8_t>> out;
  HMODULE quenby = LoadLibraryA("quenby.dll");
  if (quenby == nullptr) return out;
  auto subkey = reinterpret_cast<QuenbyApi::GetSubkeyString_fn>(GetProcAddress(quenby, "GetSubkeyString"));
  auto table = reinterpret_cast<QuenbyApi::GetRegCapTable_fn>(GetProcAddress(quenby, "GetRegCapTable"));
  char service[50] = {};
  DWORD size = sizeof service;
  void** records = nullptr;
  int count = 0;
  if (subkey != nullptr && table != nullptr && subkey("QZRMS\\MEDIATYPES", "VIDEO\\H323", 0, service, &size, 1) >= 0) {
    // Terminated by hand, so that the next call gets a bounded string however the buffer was
    // filled.
    service[sizeof service - 1] = 0;
    if (table("QZRMS\\SERVICES", "QZRMS", service, &records, &count, 1) >= 0) {
      for (const cfx::CapabilityRecord& r : cfx::TakeCapabilityTable(records, count)) {
        // The bytes are copied into the result, so the list does not depend on the library freed
        // below.
        out.emplace_back(std::begin(r.bytes), std::end(r.bytes));
      }
    }
  }
  FreeLibrary(quenby);
  return out;
}

}  // namespace halvor
