/*
 * Keeps the registry of line and phone applications and answers the calls that turn phone numbers
 * into dialable strings. An initialise call makes an Application tied to a callback window and
 * returns a handle token; later calls look the application up by that token. The translation calls
 * read locations, countries and cards from the registry afresh each time, so no settings are
 * cached between calls. Answers of variable length are built in a RecordWriter and handed over
 * through Deliver. The two calls that change the settings check their input, write the registry,
 * and then tell the live line applications.
 */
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

// Hands the message to the application's window instead of calling callback_ here. The phone code
// calls this with its own lock held, so a direct call whose callback used a phone function would
// try to take that lock again.
bool Application::Notify(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2,
                         DWORD_PTR p3) const {
  return PostCallback(window_, Callback{callback_, device, message, instance, p1, p2, p3});
}

// The caller gets a shared_ptr, so the application stays alive for the rest of its call even if
// another thread shuts it down meanwhile.
std::shared_ptr<Application> FindLineApp(HLINEAPP app) {
  return HandleTable::Instance().LookupAs<Application>(TokenOf(app), ObjectKind::TapiLineApp);
}

std::shared_ptr<Application> FindPhoneApp(HPHONEAPP app) {
  return HandleTable::Instance().LookupAs<Application>(TokenOf(app), ObjectKind::TapiPhoneApp);
}

namespace {
std::mutex gAppsMutex;
// Guarded by gAppsMutex. The entries are weak so that this list never keeps an application alive
// after its shutdown.
std::vector<std::weak_ptr<Application>> gLineApps;
}  // namespace

void AddLineApp(const std::shared_ptr<Application>& app) {
  std::lock_guard lock(gAppsMutex);
  gLineApps.push_back(app);
}

// Returns strong references copied out under the lock. The caller then notifies with the lock
// already released, and no application in the result can vanish during that loop.
std::vector<std::shared_ptr<Application>> LineApps() {
  std::lock_guard lock(gAppsMutex);
  std::vector<std::shared_ptr<Application>> live;
  std::erase_if(gLineApps, [](const std::weak_ptr<Application>& weak) { return weak.expired(); });
  // The lock() result is still tested after the expired entries are erased, because an application
  // can lose its last owner between the two steps.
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
constexpr const char* kCardsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Cards";

bool VersionSupported(DWORD version) { return version >= TAPI_VERSION_1_3 && version <= TAPI_VERSION_1_4; }

// One dialling location. Apart from keyName and id, a value missing from the registry keeps the
// default given here, so an unset text is empty and an unset number is 0.
struct Location {
  // Kept apart from id because the sub-key's name need not match its "ID" value; lineSetTollList
  // needs the name to reopen the right key.
  std::string keyName;  // its sub-key
  DWORD id = 0;
  std::string name;
  std::string areaCode;
  DWORD countryId = 0;
  std::string localAccess, longDistanceAccess, cancelCallWaiting;  // codes
  std::string tollList;  // comma-separated prefixes
  DWORD options = 0;
  DWORD preferredCard = 0;
};

// The three dialling rules of a country or a card: E the country code, F the area code, G the local
// number; every other character is dialled as it stands.
struct Rules {
  std::string sameArea, longDistance, international;
};

struct Country {
  DWORD id = 0;
  DWORD code = 0;
  std::string name;
  Rules rules;
};

struct Card {
  DWORD id = 0;
  std::string name;
  DWORD numberDigits = 0;
  Rules rules;
  DWORD options = 0;
};

// Reading settings: absent is fine, anything malformed makes the whole answer fail.
enum class Read { Ok, Absent, Bad };

// Leaves out untouched unless it returns Ok, so a caller can put a default there first and ignore
// Absent. A value longer than four bytes fails the query itself and comes back as Bad.
Read ReadDword(HKEY key, const char* name, DWORD& out) {
  DWORD type = 0;
  BYTE data[4];
  DWORD size = sizeof(data);
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, data, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return Read::Absent;
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != 4) return Read::Bad;
  // Puts the bytes together low byte first, the order lineSetCurrentLocation writes them in: 02 01
  // 00 00 reads as 0x0102.
  out = static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) | (static_cast<DWORD>(data[2]) << 16) |
        (static_cast<DWORD>(data[3]) << 24);
  return Read::Ok;
}

// Like ReadDword, it changes out only on Ok. Text that does not fit in maxChars plus a terminator
// makes the query fail and counts as Bad, so an overlong setting is refused, not cut.
Read ReadText(HKEY key, const char* name, DWORD maxChars, std::string& out) {
  DWORD type = 0;
  std::vector<BYTE> data(maxChars + 1);
  DWORD size = static_cast<DWORD>(data.size());
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
  if (rc == ERROR_FILE_NOT_FOUND) return Read::Absent;
  if (rc != ERROR_SUCCESS || type != REG_SZ || size == 0) return Read::Bad;
  // Registry text need not end in a null, so the length search is bounded by the size returned. A
  // null inside the data ends the text there.
  out.assign(reinterpret_cast<const char*>(data.data()), strnlen(reinterpret_cast<const char*>(data.data()), size));
  return Read::Ok;
}

// The sub-key names of a key, at most `limit` of them; nullopt when there are more or one is unreadable.
std::optional<std::vector<std::string>> SubKeys(HKEY key, DWORD limit) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    // Reset on each pass, because RegEnumKeyExA overwrites it with the length of the name it
    // found; without this the next longer name would not fit.
    DWORD chars = sizeof(name);
    LONG rc = RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return names;
    // The limit is tested only after another key was found, so exactly `limit` names are accepted.
    // With a limit of 2, two keys end in ERROR_NO_MORE_ITEMS and return, while a third gives
    // nullopt.
    if (rc != ERROR_SUCCESS || names.size() >= limit) return std::nullopt;
    names.emplace_back(name, chars);
  }
}

// One reading of the translation settings. hasCurrent tells a missing "CurrentID" from one that is
// stored as 0.
struct Settings {
  bool hasCurrent = false;
  DWORD currentId = 0;
  std::vector<Location> locations;
  std::vector<Country> countries;
  std::vector<Card> cards;
};

// A missing rule stays empty and still counts as success; lineTranslateAddress looks at sameArea
// to decide whether a country brings its own rules.
bool ReadRules(HKEY key, Rules& rules) {
  return ReadText(key, "SameAreaRule", kTapiMaxNameChars, rules.sameArea) != Read::Bad &&
         ReadText(key, "LongDistanceRule", kTapiMaxNameChars, rules.longDistance) != Read::Bad &&
         ReadText(key, "InternationalRule", kTapiMaxNameChars, rules.international) != Read::Bad;
}

// Fills out with the countries in ascending id order. Without the root key the list is empty and
// that is a success; one bad sub-key fails the whole load, and out may then hold part of the list.
bool LoadCountries(std::vector<Country>& out) {
  Key root(HKEY_LOCAL_MACHINE, kCountriesKey);
  if (!root.get()) return true;
  auto names = SubKeys(root.get(), kTapiMaxCountries);
  if (!names) return false;
  for (const std::string& name : *names) {
    // At most ten digits get through, so std::stoull can neither throw nor overflow. The next
    // check then refuses 0 and values such as 9999999999 that exceed a DWORD.
    if (name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long long id = std::stoull(name);
    if (id == 0 || id > 0xFFFFFFFFull) return false;
    Key sub(root.get(), name.c_str());
    if (!sub.get()) return false;
    Country country;
    country.id = static_cast<DWORD>(id);
    // The country code defaults to the id: a sub-key "44" without "CountryCode" gets code 44. This
    // has to come before the read, which leaves the value alone when it is absent.
    country.code = country.id;
    if (ReadText(sub.get(), "Name", kTapiMaxNameChars, country.name) == Read::Bad) return false;
    if (ReadDword(sub.get(), "CountryCode", country.code) == Read::Bad) return false;
    if (!ReadRules(sub.get(), country.rules)) return false;
    out.push_back(std::move(country));
  }
  // Key names sort as text ("107" before "44"); the list goes by id.
  std::sort(out.begin(), out.end(), [](const Country& a, const Country& b) { return a.id < b.id; });
  return true;
}

// Adds the locations in the order the registry lists them and records which one is current. It
// does not check that the current id belongs to one of them; CurrentLocation finds that out later.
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
    location.keyName = name;
    // Unlike the other values, the id must be present, since it is what "CurrentID" and
    // lineSetCurrentLocation refer to.
    if (ReadDword(sub.get(), "ID", location.id) != Read::Ok) return false;
    if (ReadText(sub.get(), "Name", kTapiMaxNameChars, location.name) == Read::Bad) return false;
    if (ReadText(sub.get(), "AreaCode", kTapiMaxCodeChars, location.areaCode) == Read::Bad) return false;
    if (ReadDword(sub.get(), "Country", location.countryId) == Read::Bad) return false;
    if (ReadText(sub.get(), "LocalAccessCode", kTapiMaxCodeChars, location.localAccess) == Read::Bad ||
        ReadText(sub.get(), "LongDistanceAccessCode", kTapiMaxCodeChars, location.longDistanceAccess) == Read::Bad ||
        ReadText(sub.get(), "CancelCallWaiting", kTapiMaxCodeChars, location.cancelCallWaiting) == Read::Bad ||
        ReadText(sub.get(), "TollList", kTapiMaxNameChars, location.tollList) == Read::Bad ||
        ReadDword(sub.get(), "Options", location.options) == Read::Bad ||
        ReadDword(sub.get(), "PreferredCard", location.preferredCard) == Read::Bad)
      return false;
    settings.locations.push_back(std::move(location));
  }
  return true;
}

// Cards are read as locations are: no root key means no cards, and a card without an "ID" fails
// the load, because lineTranslateAddress picks cards by that id.
bool LoadCards(std::vector<Card>& out) {
  Key root(HKEY_LOCAL_MACHINE, kCardsKey);
  if (!root.get()) return true;
  auto names = SubKeys(root.get(), kTapiMaxLocations);
  if (!names) return false;
  for (const std::string& name : *names) {
    Key sub(root.get(), name.c_str());
    if (!sub.get()) return false;
    Card card;
    if (ReadDword(sub.get(), "ID", card.id) != Read::Ok) return false;
    if (ReadText(sub.get(), "Name", kTapiMaxNameChars, card.name) == Read::Bad) return false;
    if (ReadDword(sub.get(), "CardNumberDigits", card.numberDigits) == Read::Bad) return false;
    if (ReadDword(sub.get(), "Options", card.options) == Read::Bad) return false;
    if (!ReadRules(sub.get(), card.rules)) return false;
    out.push_back(std::move(card));
  }
  return true;
}

// The pointer refers into settings.locations and is valid only while that Settings object lives
// unchanged. Null means that no current id is stored or that it names no location.
const Location* CurrentLocation(const Settings& settings) {
  if (!settings.hasCurrent) return nullptr;
  for (const Location& location : settings.locations)
    if (location.id == settings.currentId) return &location;
  return nullptr;
}

std::optional<Settings> LoadSettings() {
  Settings settings;
  if (!LoadLocations(settings) || !LoadCountries(settings.countries) || !LoadCards(settings.cards)) return std::nullopt;
  return settings;
}

// Maps the location's country id to its dialling code. When the country list lacks that id, the id
// itself serves as the code, so id 44 gives 44 even with an empty list.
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
  // The checks run before the window and the handle are made, so a refused call leaves nothing
  // behind. The two outputs are written only once the handle exists.
  if (!out || !numDevs || !callback) return invalPointer;
  // The name may be null. A longer one is scanned for at most 4096 characters and must end within
  // them, so 4095 is the longest accepted.
  if (appName && strnlen(appName, 4096) >= 4096) return invalAppName;
  HWND window = CallbackWindowForCurrentThread();
  if (!window) return noMem;
  auto app = std::make_shared<Application>(kind, callback, window);
  uint32_t token = HandleTable::Instance().Insert(app);
  if (token == 0) return noMem;
  *out = HandleOf<Handle>(token);
  *numDevs = devices;
  // Lets lineInitialize get at the object to list it for notifications; phoneInitialize passes
  // null, as phone applications are not told of translation changes.
  if (made) *made = app;
  return 0;
}

}  // namespace qz::tapi

LONG lineInitialize(LPHLINEAPP lineApp, HINSTANCE, LINECALLBACK callback, LPCSTR appName, LPDWORD numDevs) {
  std::shared_ptr<Application> app;
  // The modems are counted before the arguments are checked. The number is a snapshot: calls that
  // take a device identifier load the modems again and check against the list of that moment.
  const DWORD lines = static_cast<DWORD>(qz::tapi::LoadModems().size());
  LONG rc = qz::tapi::NewApplication(qz::ObjectKind::TapiLineApp, lineApp, callback, appName, numDevs, lines,
                                     LINEERR_INVALPOINTER, LINEERR_INVALAPPNAME, LINEERR_NOMEM, &app);
  if (rc == 0) qz::tapi::AddLineApp(app);
  return rc;
}

LONG lineShutdown(HLINEAPP lineApp) {
  if (!FindLineApp(lineApp)) return LINEERR_INVALAPPHANDLE;
  // Removing the handle is enough. The entry in gLineApps is weak and is dropped by the next
  // LineApps call after the last reference has gone.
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
  // A null handle is accepted here, so the settings can be read without lineInitialize; a handle
  // that is not null must still be a known one.
  if (lineApp && !FindLineApp(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (!VersionSupported(apiVersion)) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (!caps) return LINEERR_INVALPOINTER;
  if (caps->dwTotalSize < sizeof(LINETRANSLATECAPS)) return LINEERR_STRUCTURETOOSMALL;
  std::optional<Settings> settings = LoadSettings();
  if (!settings) return LINEERR_INIFILECORRUPT;

  RecordWriter record(sizeof(LINETRANSLATECAPS));
  const size_t count = settings->locations.size();
  // The fixed-size entries get their space before any text is added. They therefore lie side by
  // side, and entry i can be written at listOffset + i * sizeof(LINELOCATIONENTRY) once its text
  // offsets are known.
  DWORD listOffset = record.Reserve(count * sizeof(LINELOCATIONENTRY));
  for (size_t i = 0; i < count; ++i) {
    const Location& location = settings->locations[i];
    LINELOCATIONENTRY entry{};
    entry.dwPermanentLocationID = location.id;
    entry.dwCountryCode = CountryCodeOf(*settings, location);
    entry.dwCountryID = location.countryId;
    entry.dwPreferredCardID = location.preferredCard;
    entry.dwOptions = location.options;
    record.Text(location.name, entry.dwLocationNameSize, entry.dwLocationNameOffset);
    record.Text(location.areaCode, entry.dwCityCodeSize, entry.dwCityCodeOffset);
    record.Text(location.localAccess, entry.dwLocalAccessCodeSize, entry.dwLocalAccessCodeOffset);
    record.Text(location.longDistanceAccess, entry.dwLongDistanceAccessCodeSize, entry.dwLongDistanceAccessCodeOffset);
    record.Text(location.tollList, entry.dwTollPrefixListSize, entry.dwTollPrefixListOffset);
    record.Text(location.cancelCallWaiting, entry.dwCancelCallWaitingSize, entry.dwCancelCallWaitingOffset);
    record.Put(static_cast<DWORD>(listOffset + i * sizeof(LINELOCATIONENTRY)), entry);
  }
  const size_t cards = settings->cards.size();
  DWORD cardOffset = record.Reserve(cards * sizeof(LINECARDENTRY));
  for (size_t i = 0; i < cards; ++i) {
    const Card& card = settings->cards[i];
    LINECARDENTRY entry{};
    entry.dwPermanentCardID = card.id;
    entry.dwCardNumberDigits = card.numberDigits;
    entry.dwOptions = card.options;
    record.Text(card.name, entry.dwCardNameSize, entry.dwCardNameOffset);
    record.Text(card.rules.sameArea, entry.dwSameAreaRuleSize, entry.dwSameAreaRuleOffset);
    record.Text(card.rules.longDistance, entry.dwLongDistanceRuleSize, entry.dwLongDistanceRuleOffset);
    record.Text(card.rules.international, entry.dwInternationalRuleSize, entry.dwInternationalRuleOffset);
    record.Put(static_cast<DWORD>(cardOffset + i * sizeof(LINECARDENTRY)), entry);
  }

  LINETRANSLATECAPS fixed{};
  // The stored id is reported even when no location has it; the preferred card is then 0, because
  // CurrentLocation returns null.
  fixed.dwCurrentLocationID = settings->hasCurrent ? settings->currentId : 0;
  const Location* current = CurrentLocation(*settings);
  fixed.dwCurrentPreferredCardID = current ? current->preferredCard : 0;
  // Copied before the counts, sizes and offsets are set, so this variant keeps the current
  // location and card but describes no lists.
  LINETRANSLATECAPS empty = fixed;
  fixed.dwNumLocations = static_cast<DWORD>(count);
  fixed.dwLocationListSize = static_cast<DWORD>(count * sizeof(LINELOCATIONENTRY));
  fixed.dwLocationListOffset = count ? listOffset : 0;
  fixed.dwNumCards = static_cast<DWORD>(cards);
  fixed.dwCardListSize = static_cast<DWORD>(cards * sizeof(LINECARDENTRY));
  fixed.dwCardListOffset = cards ? cardOffset : 0;
  Deliver(record, fixed, empty, caps);
  return 0;
}

LONG lineGetCountry(DWORD countryID, DWORD apiVersion, LPLINECOUNTRYLIST list) {
  if (!VersionSupported(apiVersion)) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (!list) return LINEERR_INVALPOINTER;
  if (list->dwTotalSize < sizeof(LINECOUNTRYLIST)) return LINEERR_STRUCTURETOOSMALL;
  std::vector<Country> countries;
  if (!LoadCountries(countries)) return LINEERR_INIFILECORRUPT;
  // Id 0 asks for the whole list, which may be empty without being an error. Any other id must be
  // found, or the call fails.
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
    // Chains the entries by id, which relies on the sorted order from LoadCountries: ids 1, 44 and
    // 107 get 44, 107 and 0. An answer for a single country always has 0 here.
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
  // These stand when there is no current location: country code 1 and an empty city code. Settings
  // that cannot be read fail the call instead.
  std::string country = "1";
  std::string city;
  if (const Location* location = CurrentLocation(*settings)) {
    country = std::to_string(CountryCodeOf(*settings, *location));
    city = location->areaCode;
  }
  // The buffers are 8 bytes: 7 characters and the terminator.
  auto put = [](LPSTR out, const std::string& text) {
    // Longer text is cut without an error, so an area code of "12345678" is delivered as
    // "1234567".
    size_t n = text.size() < 7 ? text.size() : 7;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  };
  put(countryCode, country);
  put(cityCode, city);
  return 0;
}

namespace {

// A TAPI 1.4 application learns of a change of the translation settings as a re-initialisation
// carrying the real state.
void TellTranslateChange() {
  // Goes to each live line application, the one that made the change included. The first parameter
  // says re-initialise; the other two carry the message and state that a newer application would
  // get directly.
  for (const auto& app : qz::tapi::LineApps())
    app->Notify(0, LINE_LINEDEVSTATE, 0, LINEDEVSTATE_REINIT, LINE_LINEDEVSTATE, LINEDEVSTATE_TRANSLATECHANGE);
}

}  // namespace

LONG lineSetCurrentLocation(HLINEAPP lineApp, DWORD location) {
  if (!FindLineApp(lineApp)) return LINEERR_INVALAPPHANDLE;
  std::optional<Settings> settings = LoadSettings();
  if (!settings) return LINEERR_INIFILECORRUPT;
  // Checked before anything is written, so a stored current id always named a location at the time
  // it was set.
  bool known = std::any_of(settings->locations.begin(), settings->locations.end(),
                           [&](const Location& l) { return l.id == location; });
  if (!known) return LINEERR_INVALLOCATION;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kLocationsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return LINEERR_OPERATIONFAILED;
  // Spelled out low byte first to match ReadDword: location 0x0102 is stored as 02 01 00 00.
  BYTE data[4] = {BYTE(location), BYTE(location >> 8), BYTE(location >> 16), BYTE(location >> 24)};
  LONG rc = RegSetValueExA(key, "CurrentID", 0, REG_DWORD, data, sizeof(data));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return LINEERR_OPERATIONFAILED;
  // Sent only after the write succeeded, so an application that reads the settings on this message
  // finds the new location. It is also sent when the id was already current.
  TellTranslateChange();
  return 0;
}

namespace {

// A canonical number: "+", the country code, a blank, optionally the area code in parentheses and a
// blank, then the local number (its dialable characters are kept, separators dropped).
struct Canonical {
  // An empty area means the number gave none; "()" is read the same way.
  DWORD country = 0;
  std::string area, local;
};

// "+1 (425) 555-0100" gives country 1, area "425" and local "5550100". The blank after the country
// code is required; the area part is optional, but once opened it must be closed and followed by a
// blank.
std::optional<Canonical> ParseCanonical(const std::string& text) {
  if (text.size() < 2 || text[0] != '+') return std::nullopt;
  const size_t blank = text.find(' ');
  // The blank's position bounds the country code to one to three digits: position 1 would mean no
  // digits, and 5 would mean four. That also keeps std::stoul within range.
  if (blank == std::string::npos || blank == 1 || blank > 4) return std::nullopt;
  const std::string code = text.substr(1, blank - 1);
  if (code.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  Canonical c;
  c.country = static_cast<DWORD>(std::stoul(code));
  size_t at = blank + 1;
  if (at < text.size() && text[at] == '(') {
    const size_t close = text.find(')', at);
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ' ') return std::nullopt;
    c.area = text.substr(at + 1, close - at - 1);
    if (c.area.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    at = close + 2;
  }
  // std::strchr also matches the string's own terminator, hence the separate test for a null
  // character.
  for (size_t i = at; i < text.size(); ++i)
    if (std::strchr("0123456789*#", text[i]) && text[i] != '\0') c.local.push_back(text[i]);
  if (c.local.empty()) return std::nullopt;
  return c;
}

// With area "425" and local "5550100", the rule "0FG" gives "04255550100". The inserted parts are
// not scanned again, so only letters in the rule itself are replaced.
std::string ApplyRule(const std::string& rule, DWORD country, const Canonical& number) {
  std::string out;
  for (char ch : rule) {
    if (ch == 'E' || ch == 'e')
      out += std::to_string(country);
    else if (ch == 'F' || ch == 'f')
      out += number.area;
    else if (ch == 'G' || ch == 'g')
      out += number.local;
    else
      out.push_back(ch);
  }
  return out;
}

// Empty items are skipped: "425,,555" gives "425" and "555". This matters because an empty prefix
// would match every local number in lineTranslateAddress.
std::vector<std::string> TollPrefixes(const std::string& list) {
  std::vector<std::string> out;
  for (size_t at = 0; at < list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    if (comma > at) out.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

constexpr size_t kTollPrefixDigits = 3;  // a toll prefix is the first digits of the local number
constexpr size_t kMaxAddressChars = 255;

}  // namespace

// The dialable form of a canonical number from the current location, by its country's dialling rules
// or, with the card override, the card's; anything else is dialled as it stands.
LONG lineTranslateAddress(HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, LPCSTR addressIn, DWORD card,
                          DWORD translateOptions, LPLINETRANSLATEOUTPUT output) {
  if (!FindLineApp(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (!VersionSupported(apiVersion)) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (deviceID >= qz::tapi::LoadModems().size()) return LINEERR_BADDEVICEID;
  if (!addressIn || !output) return LINEERR_INVALPOINTER;
  // Scans one character past the limit, so that an address of exactly 255 characters can be told
  // from a longer one.
  const size_t length = strnlen(addressIn, kMaxAddressChars + 1);
  if (length == 0 || length > kMaxAddressChars) return LINEERR_INVALADDRESS;
  if (translateOptions & ~(LINETRANSLATEOPTION_CARDOVERRIDE | LINETRANSLATEOPTION_CANCELCALLWAITING))
    return LINEERR_INVALPARAM;
  if (output->dwTotalSize < sizeof(LINETRANSLATEOUTPUT)) return LINEERR_STRUCTURETOOSMALL;
  std::optional<Settings> settings = LoadSettings();
  if (!settings) return LINEERR_INIFILECORRUPT;
  const std::string address(addressIn, length);
  // Stands in when there is no current location: country 1, with no area code, access codes or
  // toll list.
  static const Location kNowhere = [] {
    Location l;
    l.countryId = 1;
    return l;
  }();
  // Binds to the location inside settings without copying it, so settings must outlive every use
  // of here.
  const Location& here = CurrentLocation(*settings) ? *CurrentLocation(*settings) : kNowhere;
  // The built-in rules apply unless the location's country has a same-area rule. The country's
  // three rules are taken as a set, never mixed with these.
  Rules rules{"G", "0FG", "00EFG"};
  for (const Country& country : settings->countries)
    if (country.id == here.countryId && !country.rules.sameArea.empty()) rules = country.rules;
  if (translateOptions & LINETRANSLATEOPTION_CARDOVERRIDE) {
    // The card is looked up only when the override option is given; otherwise the card argument is
    // ignored. The card replaces the dialling rules alone, and access codes still come from the
    // location.
    auto it = std::find_if(settings->cards.begin(), settings->cards.end(), [&](const Card& c) { return c.id == card; });
    if (it == settings->cards.end()) return LINEERR_INVALCARD;
    rules = it->rules;
  }

  const DWORD hereCode = CountryCodeOf(*settings, here);
  std::string dialable = address;
  DWORD results = 0, destCountry = 0;
  // Only a leading '+' marks a canonical number. Other text passes through unchanged, with result
  // flags and destination country 0, while a malformed number after '+' is an error.
  if (address[0] == '+') {
    std::optional<Canonical> number = ParseCanonical(address);
    if (!number) return LINEERR_INVALADDRESS;
    destCountry = number->country;
    results = LINETRANSLATERESULT_CANONICAL;
    const std::string* rule;
    const std::string* access;
    // Codes are compared, not country ids, so two countries with different ids that share code 1
    // are not international to each other.
    if (number->country != hereCode) {
      results |= LINETRANSLATERESULT_INTERNATIONAL;
      rule = &rules.international;
      access = &here.longDistanceAccess;
    } else if (!number->area.empty() && number->area != here.areaCode) {
      results |= LINETRANSLATERESULT_LONGDISTANCE;
      rule = &rules.longDistance;
      access = &here.longDistanceAccess;
    } else {
      // A local number whose prefix is in the toll list is dialled as a long-distance one.
      bool toll = false;
      // rfind with position 0 is a starts-with test: prefix "555" matches "5550100" but not
      // "4255550".
      for (const std::string& prefix : TollPrefixes(here.tollList))
        toll = toll || number->local.rfind(prefix, 0) == 0;
      results |= LINETRANSLATERESULT_LOCAL | (toll ? LINETRANSLATERESULT_INTOLLLIST : LINETRANSLATERESULT_NOTINTOLLLIST);
      // A toll number goes through the long-distance rule, which may need the area code. For "+1
      // 5550100" dialled from area 425 with "555" in the toll list, "0FG" then gives
      // "04255550100".
      if (number->area.empty()) number->area = here.areaCode;
      rule = toll ? &rules.longDistance : &rules.sameArea;
      access = toll ? &here.longDistanceAccess : &here.localAccess;
    }
    dialable = *access + ApplyRule(*rule, number->country, *number);
  }
  // Comes last so that this code stands ahead of the access code. It applies to text that is not
  // canonical as well.
  if (translateOptions & LINETRANSLATEOPTION_CANCELCALLWAITING) dialable = here.cancelCallWaiting + dialable;

  RecordWriter record(sizeof(LINETRANSLATEOUTPUT));
  LINETRANSLATEOUTPUT fixed{};
  fixed.dwCurrentCountry = hereCode;
  fixed.dwDestCountry = destCountry;
  fixed.dwTranslateResults = results;
  // Taken before the strings are added, so it holds the countries and result flags but no string
  // sizes or offsets.
  LINETRANSLATEOUTPUT empty = fixed;
  record.Text(dialable, fixed.dwDialableStringSize, fixed.dwDialableStringOffset);
  // The displayable string is the same text as the dialable one, stored a second time with its own
  // offset.
  record.Text(dialable, fixed.dwDisplayableStringSize, fixed.dwDisplayableStringOffset);
  Deliver(record, fixed, empty, output);
  return 0;
}

// Adds the prefix of a canonical number (the first three digits of its local number) to the current
// location's toll list, or removes it.
LONG lineSetTollList(HLINEAPP lineApp, DWORD deviceID, LPCSTR addressIn, DWORD option) {
  if (!FindLineApp(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (deviceID >= qz::tapi::LoadModems().size()) return LINEERR_BADDEVICEID;
  if (!addressIn) return LINEERR_INVALPOINTER;
  if (option != LINETOLLLISTOPTION_ADD && option != LINETOLLLISTOPTION_REMOVE) return LINEERR_INVALPARAM;
  const size_t length = strnlen(addressIn, kMaxAddressChars + 1);
  if (length > kMaxAddressChars) return LINEERR_INVALADDRESS;
  std::optional<Canonical> number = ParseCanonical(std::string(addressIn, length));
  // An empty address is refused here too, since ParseCanonical returns nothing for it. The local
  // part must be long enough for a whole prefix, so substr below yields exactly three characters.
  if (!number || number->local.size() < kTollPrefixDigits) return LINEERR_INVALADDRESS;
  std::optional<Settings> settings = LoadSettings();
  if (!settings) return LINEERR_INIFILECORRUPT;
  const Location* here = CurrentLocation(*settings);
  // There is no fallback location here as there is in lineTranslateAddress: the list has to be
  // written to a real location's key.
  if (!here) return LINEERR_INVALLOCATION;
  const std::string prefix = number->local.substr(0, kTollPrefixDigits);
  std::vector<std::string> prefixes = TollPrefixes(here->tollList);
  const auto at = std::find(prefixes.begin(), prefixes.end(), prefix);
  // True when adding a prefix that is present or removing one that is absent. Both succeed without
  // a registry write or a notification.
  if ((option == LINETOLLLISTOPTION_ADD) == (at != prefixes.end())) return 0;  // already so
  if (option == LINETOLLLISTOPTION_ADD)
    prefixes.push_back(prefix);
  else
    prefixes.erase(at);
  std::string list;
  for (const std::string& p : prefixes) list += (list.empty() ? "" : ",") + p;
  // This is the same limit LoadLocations reads the list with. A longer list, once stored, would
  // make each later load of the settings fail.
  if (list.size() > kTapiMaxNameChars) return LINEERR_NOMEM;  // refused whole, never cut
  HKEY key = nullptr;
  const std::string path = std::string(kLocationsKey) + "\\" + here->keyName;
  // Opens the existing key without creating it, so a location deleted since the load gives an
  // error and does not come back as a key holding nothing but a toll list.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS)
    return LINEERR_OPERATIONFAILED;
  LONG rc = RegSetValueExA(key, "TollList", 0, REG_SZ, reinterpret_cast<const BYTE*>(list.c_str()),
                           static_cast<DWORD>(list.size() + 1));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return LINEERR_OPERATIONFAILED;
  TellTranslateChange();
  return 0;
}

LONG lineRegisterRequestRecipient(HLINEAPP lineApp, DWORD_PTR registrationInstance, DWORD requestMode, DWORD enable) {
  auto app = FindLineApp(lineApp);
  if (!app) return LINEERR_INVALAPPHANDLE;
  constexpr DWORD kModes = LINEREQUESTMODE_MAKECALL | LINEREQUESTMODE_MEDIACALL;
  if (requestMode == 0 || (requestMode & ~kModes) != 0) return LINEERR_INVALREQUESTMODE;
  // The request fields belong to the application and are changed under its own mutex, so the test
  // and the update below act as one step.
  std::lock_guard lock(app->mutex);
  if (enable) {
    app->requestModes |= requestMode;
    // One instance value serves both modes, so registering a second mode later replaces the value
    // given with the first.
    app->requestInstance = registrationInstance;
  } else {
    // Each mode named must be registered, or nothing changes: with only LINEREQUESTMODE_MAKECALL
    // registered, asking to drop both modes fails and leaves it registered.
    if ((app->requestModes & requestMode) != requestMode) return LINEERR_NOTREGISTERED;
    app->requestModes &= ~requestMode;
  }
  return 0;
}
