/*
 * Reads the current telephony location's codes and country name. The codes come from one simple
 * query, while the name takes two variable-sized records: the translate capabilities give the
 * current location's country id, and the country list turns that id into a name. FetchRecord
 * obtains both records and cuts them to their used size, and the parsers check offsets against
 * that size before reading. The line-application handle is shared by the functions here and is
 * needed only for the capabilities query.
 */
#include "shellbase/tapi_location.h"

#include <cstring>
#include <functional>
#include <vector>

#include "framework/winapp.h"
#include "tapi/binding/tapibinding.h"
#include "tapi/tapi.h"

namespace {

HLINEAPP g_lineApp = nullptr;

void IgnoreLineEvent(DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

// Largest record the helpers accept, and how often they grow a buffer before giving up (the answer may
// grow between two calls).
constexpr DWORD kMaxRecordBytes = 1u << 20;
constexpr int kMaxAttempts = 4;

// Copies the bytes because the offset need not be aligned; the caller makes sure that four bytes
// are there.
DWORD ReadDword(const std::vector<uint8_t>& buf, size_t offset) {
  DWORD v;
  std::memcpy(&v, buf.data() + offset, 4);
  return v;
}

// A text of a record by (size, offset); empty when it would leave the record.
CString TextAt(const std::vector<uint8_t>& rec, DWORD size, DWORD offset) {
  // Comparing size with the room left after offset avoids the sum offset + size, which could wrap
  // round in 32 bits.
  if (size == 0 || offset > rec.size() || size > rec.size() - offset) return CString();
  const char* p = reinterpret_cast<const char*>(rec.data() + offset);
  return CString(p, static_cast<int>(strnlen(p, size)));
}

// Checks a list of `count` entries of `entrySize` bytes at `offset` lies inside the record.
bool ListFits(const std::vector<uint8_t>& rec, DWORD count, DWORD entrySize, DWORD offset) {
  // The product is taken in 64 bits: 0x40000000 entries of 4 bytes would wrap to 0 in 32 bits and
  // seem to fit.
  uint64_t bytes = uint64_t(count) * entrySize;
  return offset <= rec.size() && bytes <= rec.size() - offset;
}

void LocationCodes(CString* country, CString* area) {
  char countryCode[8] = {};
  char cityCode[8] = {};
  if (qztapi::tapiGetLocationInfo(countryCode, cityCode) != 0) {
    countryCode[0] = cityCode[0] = '\0';
  }
  // Ends both texts even if the query filled all 8 bytes.
  countryCode[7] = cityCode[7] = '\0';
  if (country) *country = countryCode;
  if (area) *area = cityCode;
}

}  // namespace

namespace tapilocation {

// The initial size must cover the three leading size fields, 12 bytes, which are written and read
// here by offset.
std::vector<uint8_t> FetchRecord(DWORD initial, const std::function<LONG(uint8_t*)>& query) {
  std::vector<uint8_t> buf(initial, 0);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    DWORD total = static_cast<DWORD>(buf.size());
    std::memcpy(buf.data(), &total, 4);
    if (query(buf.data()) != 0) return {};
    DWORD needed = ReadDword(buf, 4);
    DWORD used = ReadDword(buf, 8);
    // A used size below the initial one means the fixed part is incomplete, so the parsers could
    // not rely on it.
    if (used > total || used < initial) return {};
    if (used >= needed) {
      buf.resize(used);
      return buf;
    }
    // An incomplete record that asks for no more room than it had would never finish, so it counts
    // as a failure.
    if (needed <= total || needed > kMaxRecordBytes) return {};
    buf.assign(needed, 0);
  }
  return {};
}

bool CurrentCountryId(const std::vector<uint8_t>& caps, DWORD& countryId) {
  if (caps.size() < sizeof(LINETRANSLATECAPS)) return false;
  LINETRANSLATECAPS head;
  std::memcpy(&head, caps.data(), sizeof head);
  if (!ListFits(caps, head.dwNumLocations, sizeof(LINELOCATIONENTRY), head.dwLocationListOffset)) return false;
  for (DWORD i = 0; i < head.dwNumLocations; ++i) {
    LINELOCATIONENTRY entry;
    std::memcpy(&entry, caps.data() + head.dwLocationListOffset + size_t(i) * sizeof entry, sizeof entry);
    if (entry.dwPermanentLocationID == head.dwCurrentLocationID) {
      // Written only on a match; otherwise the caller's value stays as it was.
      countryId = entry.dwCountryID;
      return true;
    }
  }
  return false;
}

CString CountryName(const std::vector<uint8_t>& list, DWORD countryId) {
  if (list.size() < sizeof(LINECOUNTRYLIST)) return CString();
  LINECOUNTRYLIST head;
  std::memcpy(&head, list.data(), sizeof head);
  if (!ListFits(list, head.dwNumCountries, sizeof(LINECOUNTRYENTRY), head.dwCountryListOffset)) return CString();
  for (DWORD i = 0; i < head.dwNumCountries; ++i) {
    LINECOUNTRYENTRY entry;
    std::memcpy(&entry, list.data() + head.dwCountryListOffset + size_t(i) * sizeof entry, sizeof entry);
    // The name's offset counts from the start of the whole list, not from the entry.
    if (entry.dwCountryID == countryId) return TextAt(list, entry.dwCountryNameSize, entry.dwCountryNameOffset);
  }
  return CString();
}

}  // namespace tapilocation

LONG InitLocationTapi() {
  DWORD devices = 0;
  return qztapi::lineInitialize(&g_lineApp, AfxGetInstanceHandle(), IgnoreLineEvent, "ilsinfo", &devices);
}

LONG ShutdownLocationTapi() {
  LONG rc = qztapi::lineShutdown(g_lineApp);
  g_lineApp = nullptr;
  return rc;
}

void GetTapiCountryCode(CString& text) { LocationCodes(&text, nullptr); }

void GetTapiAreaCode(CString& text) { LocationCodes(nullptr, &text); }

// Must not run between another InitLocationTapi and its ShutdownLocationTapi, because it replaces
// the shared handle and then clears it.
void GetTapiCountryName(CString& text) {
  text.Empty();
  if (InitLocationTapi() != 0) return;

  std::vector<uint8_t> caps = tapilocation::FetchRecord(sizeof(LINETRANSLATECAPS), [](uint8_t* p) {
    return qztapi::lineGetTranslateCaps(g_lineApp, TAPI_VERSION_1_4, reinterpret_cast<LPLINETRANSLATECAPS>(p));
  });
  DWORD countryId = 0;
  if (tapilocation::CurrentCountryId(caps, countryId)) {
    std::vector<uint8_t> list = tapilocation::FetchRecord(sizeof(LINECOUNTRYLIST), [](uint8_t* p) {
      // Country id 0 asks for the entries of all countries.
      return qztapi::lineGetCountry(0, TAPI_VERSION_1_4, reinterpret_cast<LPLINECOUNTRYLIST>(p));
    });
    text = tapilocation::CountryName(list, countryId);
  }
  // Reached whether or not a country was found, so each successful initialisation is paired with a
  // shutdown.
  ShutdownLocationTapi();
}
