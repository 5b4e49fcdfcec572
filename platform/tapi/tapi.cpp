#include "tapi/tapi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "registry/registry.h"
#include "tapi/callbackwindow.h"
#include "tapi/modems.h"
#include "tapi/tapi_internal.h"

namespace qz::tapi {

bool Application::Notify(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2,
                         DWORD_PTR p3) const {
  return PostCallback(window_, Callback{callback_, device, message, instance, p1, p2, p3});
}

std::shared_ptr<Application> FindLineApp(HLINEAPP app) {
  return HandleTable::Instance().LookupAs<Application>(TokenOf(app), ObjectKind::TapiLineApp);
}

std::shared_ptr<Application> FindPhoneApp(HPHONEAPP app) {
  return HandleTable::Instance().LookupAs<Application>(TokenOf(app), ObjectKind::TapiPhoneApp);
}

namespace {
std::mutex gAppsMutex;
std::vector<std::weak_ptr<Application>> gLineApps;
}  // namespace

void AddLineApp(const std::shared_ptr<Application>& app) {
  std::lock_guard lock(gAppsMutex);
  gLineApps.push_back(app);
}

std::vector<std::shared_ptr<Application>> LineApps() {
  std::lock_guard lock(gAppsMutex);
  std::vector<std::shared_ptr<Application>> live;
  std::erase_if(gLineApps, [](const std::weak_ptr<Application>& weak) { return weak.expired(); });
  for (const auto& weak : gLineApps)
    if (auto app = weak.lock()) live.push_back(app);
  return live;
}

}  // namespace qz::tapi

namespace {

using qz::tapi::Application;
using qz::tapi::Deliver;
using qz::tapi::FindLineApp;
using qz::tapi::Key;
using qz::tapi::RecordWriter;

constexpr const char* kLocationsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Locations";
constexpr const char* kCountriesKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Country List";

bool VersionSupported(DWORD version) { return version >= TAPI_VERSION_1_3 && version <= TAPI_VERSION_1_4; }

struct Location {
  DWORD id = 0;
  std::string name;
  std::string areaCode;
  DWORD countryId = 0;
};

struct Country {
  DWORD id = 0;
  DWORD code = 0;
  std::string name;
};

// Reading settings: absent is fine, anything malformed makes the whole answer fail.
enum class Read { Ok, Absent, Bad };

Read ReadDword(HKEY key, const char* name, DWORD& out) {
  DWORD type = 0;
  BYTE data[4];
  DWORD size = sizeof(data);
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, data, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return Read::Absent;
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != 4) return Read::Bad;
  out = static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) | (static_cast<DWORD>(data[2]) << 16) |
        (static_cast<DWORD>(data[3]) << 24);
  return Read::Ok;
}

Read ReadText(HKEY key, const char* name, DWORD maxChars, std::string& out) {
  DWORD type = 0;
  std::vector<BYTE> data(maxChars + 1);
  DWORD size = static_cast<DWORD>(data.size());
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
  if (rc == ERROR_FILE_NOT_FOUND) return Read::Absent;
  if (rc != ERROR_SUCCESS || type != REG_SZ || size == 0) return Read::Bad;
  out.assign(reinterpret_cast<const char*>(data.data()), strnlen(reinterpret_cast<const char*>(data.data()), size));
  return Read::Ok;
}

// The sub-key names of a key, at most `limit` of them; nullopt when there are more or one is unreadable.
std::optional<std::vector<std::string>> SubKeys(HKEY key, DWORD limit) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD chars = sizeof(name);
    LONG rc = RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return names;
    if (rc != ERROR_SUCCESS || names.size() >= limit) return std::nullopt;
    names.emplace_back(name, chars);
  }
}

struct Settings {
  bool hasCurrent = false;
  DWORD currentId = 0;
  std::vector<Location> locations;
  std::vector<Country> countries;
};

bool LoadCountries(std::vector<Country>& out) {
  Key root(HKEY_LOCAL_MACHINE, kCountriesKey);
  if (!root.get()) return true;
  auto names = SubKeys(root.get(), kTapiMaxCountries);
  if (!names) return false;
  for (const std::string& name : *names) {
    if (name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long long id = std::stoull(name);
    if (id == 0 || id > 0xFFFFFFFFull) return false;
    Key sub(root.get(), name.c_str());
    if (!sub.get()) return false;
    Country country;
    country.id = static_cast<DWORD>(id);
    country.code = country.id;
    if (ReadText(sub.get(), "Name", kTapiMaxNameChars, country.name) == Read::Bad) return false;
    if (ReadDword(sub.get(), "CountryCode", country.code) == Read::Bad) return false;
    out.push_back(std::move(country));
  }
  // Key names sort as text ("107" before "44"); the list goes by id.
  std::sort(out.begin(), out.end(), [](const Country& a, const Country& b) { return a.id < b.id; });
  return true;
}

bool LoadLocations(Settings& settings) {
  Key root(HKEY_LOCAL_MACHINE, kLocationsKey);
  if (!root.get()) return true;
  switch (ReadDword(root.get(), "CurrentID", settings.currentId)) {
    case Read::Ok:
      settings.hasCurrent = true;
      break;
    case Read::Absent:
      break;
    case Read::Bad:
      return false;
  }
  auto names = SubKeys(root.get(), kTapiMaxLocations);
  if (!names) return false;
  for (const std::string& name : *names) {
    Key sub(root.get(), name.c_str());
    if (!sub.get()) return false;
    Location location;
    if (ReadDword(sub.get(), "ID", location.id) != Read::Ok) return false;
    if (ReadText(sub.get(), "Name", kTapiMaxNameChars, location.name) == Read::Bad) return false;
    if (ReadText(sub.get(), "AreaCode", kTapiMaxCodeChars, location.areaCode) == Read::Bad) return false;
    if (ReadDword(sub.get(), "Country", location.countryId) == Read::Bad) return false;
    settings.locations.push_back(std::move(location));
  }
  return true;
}

std::optional<Settings> LoadSettings() {
  Settings settings;
  if (!LoadLocations(settings) || !LoadCountries(settings.countries)) return std::nullopt;
  return settings;
}

DWORD CountryCodeOf(const Settings& settings, const Location& location) {
  for (const Country& country : settings.countries)
    if (country.id == location.countryId) return country.code;
  return location.countryId;
}

}  // namespace

namespace qz::tapi {

// A new application of the kind, with its callback delivered on the calling thread; 0 or an error of
// the kind's family.
template <class Handle>
LONG NewApplication(ObjectKind kind, Handle* out, LINECALLBACK callback, LPCSTR appName, LPDWORD numDevs, DWORD devices,
                    LONG invalPointer, LONG invalAppName, LONG noMem, std::shared_ptr<Application>* made) {
  if (!out || !numDevs || !callback) return invalPointer;
  if (appName && strnlen(appName, 4096) >= 4096) return invalAppName;
  HWND window = CallbackWindowForCurrentThread();
  if (!window) return noMem;
  auto app = std::make_shared<Application>(kind, callback, window);
  uint32_t token = HandleTable::Instance().Insert(app);
  if (token == 0) return noMem;
  *out = HandleOf<Handle>(token);
  *numDevs = devices;
  if (made) *made = app;
  return 0;
}

}  // namespace qz::tapi

LONG lineInitialize(LPHLINEAPP lineApp, HINSTANCE, LINECALLBACK callback, LPCSTR appName, LPDWORD numDevs) {
  std::shared_ptr<Application> app;
  const DWORD lines = static_cast<DWORD>(qz::tapi::LoadModems().size());
  LONG rc = qz::tapi::NewApplication(qz::ObjectKind::TapiLineApp, lineApp, callback, appName, numDevs, lines,
                                     LINEERR_INVALPOINTER, LINEERR_INVALAPPNAME, LINEERR_NOMEM, &app);
  if (rc == 0) qz::tapi::AddLineApp(app);
  return rc;
}

LONG lineShutdown(HLINEAPP lineApp) {
  if (!FindLineApp(lineApp)) return LINEERR_INVALAPPHANDLE;
  qz::HandleTable::Instance().Remove(qz::TokenOf(lineApp));
  return 0;
}

LONG phoneInitialize(LPHPHONEAPP phoneApp, HINSTANCE, PHONECALLBACK callback, LPCSTR appName, LPDWORD numDevs) {
  const DWORD phones = static_cast<DWORD>(qz::tapi::PhoneModems(qz::tapi::LoadModems()).size());
  return qz::tapi::NewApplication(qz::ObjectKind::TapiPhoneApp, phoneApp, callback, appName, numDevs, phones,
                                  PHONEERR_INVALPOINTER, PHONEERR_INVALAPPNAME, PHONEERR_NOMEM, nullptr);
}

LONG phoneShutdown(HPHONEAPP phoneApp) {
  if (!qz::tapi::FindPhoneApp(phoneApp)) return PHONEERR_INVALAPPHANDLE;
  qz::HandleTable::Instance().Remove(qz::TokenOf(phoneApp));
  return 0;
}

LONG lineGetTranslateCaps(HLINEAPP lineApp, DWORD apiVersion, LPLINETRANSLATECAPS caps) {
  if (lineApp && !FindLineApp(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (!VersionSupported(apiVersion)) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (!caps) return LINEERR_INVALPOINTER;
  if (caps->dwTotalSize < sizeof(LINETRANSLATECAPS)) return LINEERR_STRUCTURETOOSMALL;
  std::optional<Settings> settings = LoadSettings();
  if (!settings) return LINEERR_INIFILECORRUPT;

  RecordWriter record(sizeof(LINETRANSLATECAPS));
  const size_t count = settings->locations.size();
  DWORD listOffset = record.Reserve(count * sizeof(LINELOCATIONENTRY));
  for (size_t i = 0; i < count; ++i) {
    const Location& location = settings->locations[i];
    LINELOCATIONENTRY entry{};
    entry.dwPermanentLocationID = location.id;
    entry.dwCountryCode = CountryCodeOf(*settings, location);
    entry.dwCountryID = location.countryId;
    record.Text(location.name, entry.dwLocationNameSize, entry.dwLocationNameOffset);
    record.Text(location.areaCode, entry.dwCityCodeSize, entry.dwCityCodeOffset);
    record.Put(static_cast<DWORD>(listOffset + i * sizeof(LINELOCATIONENTRY)), entry);
  }

  LINETRANSLATECAPS fixed{};
  fixed.dwCurrentLocationID = settings->hasCurrent ? settings->currentId : 0;
  LINETRANSLATECAPS empty = fixed;
  fixed.dwNumLocations = static_cast<DWORD>(count);
  fixed.dwLocationListSize = static_cast<DWORD>(count * sizeof(LINELOCATIONENTRY));
  fixed.dwLocationListOffset = count ? listOffset : 0;
  Deliver(record, fixed, empty, caps);
  return 0;
}

LONG lineGetCountry(DWORD countryID, DWORD apiVersion, LPLINECOUNTRYLIST list) {
  if (!VersionSupported(apiVersion)) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (!list) return LINEERR_INVALPOINTER;
  if (list->dwTotalSize < sizeof(LINECOUNTRYLIST)) return LINEERR_STRUCTURETOOSMALL;
  std::vector<Country> countries;
  if (!LoadCountries(countries)) return LINEERR_INIFILECORRUPT;
  if (countryID != 0) {
    std::vector<Country> one;
    for (const Country& c : countries)
      if (c.id == countryID) one.push_back(c);
    if (one.empty()) return LINEERR_INVALCOUNTRYCODE;
    countries = std::move(one);
  }

  RecordWriter record(sizeof(LINECOUNTRYLIST));
  const size_t count = countries.size();
  DWORD listOffset = record.Reserve(count * sizeof(LINECOUNTRYENTRY));
  for (size_t i = 0; i < count; ++i) {
    LINECOUNTRYENTRY entry{};
    entry.dwCountryID = countries[i].id;
    entry.dwCountryCode = countries[i].code;
    entry.dwNextCountryID = (countryID == 0 && i + 1 < count) ? countries[i + 1].id : 0;
    record.Text(countries[i].name, entry.dwCountryNameSize, entry.dwCountryNameOffset);
    record.Put(static_cast<DWORD>(listOffset + i * sizeof(LINECOUNTRYENTRY)), entry);
  }

  LINECOUNTRYLIST fixed{};
  LINECOUNTRYLIST empty{};
  fixed.dwNumCountries = static_cast<DWORD>(count);
  fixed.dwCountryListSize = static_cast<DWORD>(count * sizeof(LINECOUNTRYENTRY));
  fixed.dwCountryListOffset = count ? listOffset : 0;
  Deliver(record, fixed, empty, list);
  return 0;
}

LONG tapiGetLocationInfo(LPSTR countryCode, LPSTR cityCode) {
  if (!countryCode || !cityCode) return TAPIERR_REQUESTFAILED;
  std::optional<Settings> settings = LoadSettings();
  if (!settings) return TAPIERR_REQUESTFAILED;
  std::string country = "1";
  std::string city;
  if (settings->hasCurrent) {
    for (const Location& location : settings->locations) {
      if (location.id != settings->currentId) continue;
      country = std::to_string(CountryCodeOf(*settings, location));
      city = location.areaCode;
      break;
    }
  }
  // The buffers are 8 bytes: 7 characters and the terminator.
  auto put = [](LPSTR out, const std::string& text) {
    size_t n = text.size() < 7 ? text.size() : 7;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  };
  put(countryCode, country);
  put(cityCode, city);
  return 0;
}

LONG lineSetCurrentLocation(HLINEAPP lineApp, DWORD location) {
  if (!FindLineApp(lineApp)) return LINEERR_INVALAPPHANDLE;
  std::optional<Settings> settings = LoadSettings();
  if (!settings) return LINEERR_INIFILECORRUPT;
  bool known = std::any_of(settings->locations.begin(), settings->locations.end(),
                           [&](const Location& l) { return l.id == location; });
  if (!known) return LINEERR_INVALLOCATION;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kLocationsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return LINEERR_OPERATIONFAILED;
  BYTE data[4] = {BYTE(location), BYTE(location >> 8), BYTE(location >> 16), BYTE(location >> 24)};
  LONG rc = RegSetValueExA(key, "CurrentID", 0, REG_DWORD, data, sizeof(data));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return LINEERR_OPERATIONFAILED;
  // A TAPI 1.4 application learns of the change as a re-initialisation carrying the real state.
  for (const auto& app : qz::tapi::LineApps())
    app->Notify(0, LINE_LINEDEVSTATE, 0, LINEDEVSTATE_REINIT, LINE_LINEDEVSTATE, LINEDEVSTATE_TRANSLATECHANGE);
  return 0;
}

LONG lineRegisterRequestRecipient(HLINEAPP lineApp, DWORD_PTR registrationInstance, DWORD requestMode, DWORD enable) {
  auto app = FindLineApp(lineApp);
  if (!app) return LINEERR_INVALAPPHANDLE;
  constexpr DWORD kModes = LINEREQUESTMODE_MAKECALL | LINEREQUESTMODE_MEDIACALL;
  if (requestMode == 0 || (requestMode & ~kModes) != 0) return LINEERR_INVALREQUESTMODE;
  std::lock_guard lock(app->mutex);
  if (enable) {
    app->requestModes |= requestMode;
    app->requestInstance = registrationInstance;
  } else {
    if ((app->requestModes & requestMode) != requestMode) return LINEERR_NOTREGISTERED;
    app->requestModes &= ~requestMode;
  }
  return 0;
}
