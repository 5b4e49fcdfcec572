/*
 * Builds the list of modems from the registry, one for each subkey of the modem class key.
 * LoadModems gathers the subkey names, then ReadModem starts each modem from defaults and replaces
 * those for which ReadText or ReadDword finds a fitting value. An unfit value costs only itself
 * and a debug trace; the modem stays in the list. PhoneModems then filters a loaded list. Nothing
 * is cached, so each load reads the registry again.
 */
#include "tapi/modems.h"

#include <algorithm>
#include <cstring>

#include "kernel/debugoutput.h"
#include "registry/registry.h"
#include "tapi/tapi_internal.h"
#include "tapi/tapiconst.h"

namespace qz::tapi {
namespace {

constexpr DWORD kDefaultBearerModes = LINEBEARERMODE_VOICE | LINEBEARERMODE_PASSTHROUGH;
constexpr DWORD kDefaultMediaModes = LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_INTERACTIVEVOICE |
                                     LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_G3FAX;
// The bits a registry value may use; ReadModem refuses a value with any other bit set. The media
// mask leaves out bit 0, so a MediaModes of 1 is refused.
constexpr DWORD kKnownBearerModes = 0x7F;
constexpr DWORD kKnownMediaModes = 0x7FFE;

void Trace(const Modem& modem, const char* value, const char* what) {
  std::string text = "tapi: modem " + modem.key + " \"" + value + "\" " + what + "; its default is used\n";
  OutputDebugStringA(text.c_str());
}

// A REG_DWORD that passes the check, else the default (traced when present but unfit).
void ReadDword(HKEY key, const Modem& modem, const char* name, DWORD& out, bool (*fits)(DWORD)) {
  // With no key, or with the value absent, the default stays without a trace. The caller must put
  // that default in out beforehand, since out is written only on success.
  if (!key) return;
  DWORD type = 0, size = 4;
  BYTE data[4] = {};
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, data, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return;
  DWORD v = 0;
  std::memcpy(&v, data, 4);
  // The size test catches a REG_DWORD stored with fewer than 4 bytes, which would otherwise pass
  // as a number padded with zeros.
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != 4 || !fits(v)) return Trace(modem, name, "is out of range");
  out = v;
}

// A REG_SZ of at most maxBytes, or nothing (traced when present but unfit).
bool ReadText(HKEY key, const Modem& modem, const char* name, size_t maxBytes, std::string& out) {
  if (!key) return false;
  DWORD type = 0;
  std::vector<BYTE> data(maxBytes + 1);
  DWORD size = static_cast<DWORD>(data.size());
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS || type != REG_SZ) {
    Trace(modem, name, "is not a text that fits");
    return false;
  }
  // Registry text may be stored without a terminator, so the search for one is bounded by the size
  // returned.
  out.assign(reinterpret_cast<const char*>(data.data()), strnlen(reinterpret_cast<const char*>(data.data()), size));
  return true;
}

Modem ReadModem(HKEY classKey, const std::string& instance, DWORD index) {
  Modem m;
  // Set before any value is read, because Trace names the modem by its key.
  m.key = std::string(kModemClassKey) + "\\" + instance;
  m.bearerModes = kDefaultBearerModes;
  m.mediaModes = kDefaultMediaModes;
  // The ID follows the position in the list: the third modem gets the base plus 2, and removing an
  // earlier one shifts it.
  m.permanentId = kPermanentLineIdBase + index;
  Key modemKey(classKey, instance);
  if (!ReadText(modemKey.get(), m, "FriendlyName", 127, m.name)) m.name = "Modem " + instance;
  Key standIn(modemKey.get(), "Stand-in");
  // If the modem's own key did not open, the subkey is ignored too, and each read below falls back
  // to its default.
  HKEY s = modemKey.get() ? standIn.get() : nullptr;
  if (ReadText(s, m, "Number", 31, m.number)) {
    // The empty test is needed because all_of is true for an empty string. A number such as "555
    // 0100" fails on its space.
    m.numberValid =
        !m.number.empty() && std::all_of(m.number.begin(), m.number.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!m.numberValid) Trace(m, "Number", "is not digits: the line cannot be opened");
  }
  if (!ReadText(s, m, "CallerName", 127, m.callerName)) m.callerName.clear();
  DWORD withheld = 0, phone = 1;
  ReadDword(s, m, "Withheld", withheld, [](DWORD v) { return v <= 1; });
  ReadDword(s, m, "Phone", phone, [](DWORD v) { return v <= 1; });
  m.withheld = withheld == 1;
  m.phone = phone == 1;
  ReadDword(s, m, "MaxRate", m.maxRate, [](DWORD v) { return v >= 2400 && v <= 33600; });
  ReadDword(s, m, "HookSwitchDevices", m.hookSwitchDevices, [](DWORD v) { return v != 0 && (v & ~0x3u) == 0; });
  ReadDword(s, m, "BearerModes", m.bearerModes, [](DWORD v) { return v != 0 && (v & ~kKnownBearerModes) == 0; });
  ReadDword(s, m, "MediaModes", m.mediaModes, [](DWORD v) { return v != 0 && (v & ~kKnownMediaModes) == 0; });
  auto frequency = [](DWORD v) { return v >= 1 && v <= 3999; };
  // Levels are negative numbers held in a DWORD: -10 is stored as 0xFFFFFFF6 and must be cast back
  // before comparing.
  auto level = [](DWORD v) { return static_cast<int32_t>(v) >= -90 && static_cast<int32_t>(v) <= 0; };
  // Seeded from the modem's defaults so that they survive the copy back when a value is missing or
  // unfit.
  DWORD setLevel = static_cast<DWORD>(m.setToneLevel), speakerLevel = static_cast<DWORD>(m.speakerToneLevel);
  ReadDword(s, m, "SetToneFrequency", m.setToneFrequency, frequency);
  ReadDword(s, m, "SpeakerToneFrequency", m.speakerToneFrequency, frequency);
  ReadDword(s, m, "SetToneLevel", setLevel, level);
  ReadDword(s, m, "SpeakerToneLevel", speakerLevel, level);
  m.setToneLevel = static_cast<int32_t>(setLevel);
  m.speakerToneLevel = static_cast<int32_t>(speakerLevel);
  return m;
}

}  // namespace

std::vector<Modem> LoadModems() {
  std::vector<Modem> modems;
  Key classKey(HKEY_LOCAL_MACHINE, kModemClassKey);
  if (!classKey.get()) return modems;
  std::vector<std::string> names;
  // The loop runs until one name beyond the limit is found, which is how the excess is noticed and
  // reported below.
  for (DWORD i = 0; names.size() <= kMaxModems; ++i) {
    char name[256];
    // Reset for each name, since the call replaces it with the length of the name it returned.
    DWORD chars = sizeof(name);
    LONG rc = RegEnumKeyExA(classKey.get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    names.emplace_back(name, chars);
  }
  if (names.size() > kMaxModems) {
    OutputDebugStringA("tapi: more than 16 modems; only the first 16 are offered\n");
    names.resize(kMaxModems);
  }
  // Numbered by place in names, so an entry skipped during enumeration leaves no gap in the IDs.
  for (DWORD i = 0; i < names.size(); ++i) modems.push_back(ReadModem(classKey.get(), names[i], i));
  return modems;
}

// Keeps the order of the modems; a phone's device ID is its position in this result.
std::vector<Modem> PhoneModems(const std::vector<Modem>& modems) {
  std::vector<Modem> phones;
  for (const Modem& m : modems)
    if (m.phone) phones.push_back(m);
  return phones;
}

}  // namespace qz::tapi
