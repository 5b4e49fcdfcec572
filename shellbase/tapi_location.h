// The user's telephone defaults from the current telephony location: country code, area code and the
// country's name. The helpers keep their own short-lived line-application handle, apart from the
// program's telephony objects, and reach the telephony functions through TAPI32.DLL bound at run time:
// without the module or a function, the results are empty.
//
// Threading: the handle is process-wide; InitLocationTapi and ShutdownLocationTapi pair up on one
// thread at a time (the property catalogue's defaults, read during start-up).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/wintypes.h"
#include "framework/cstring.h"

// lineInitialize for the helpers' handle; the telephony result.
LONG InitLocationTapi();
// lineShutdown of that handle; the telephony result.
LONG ShutdownLocationTapi();
// The current location's country code and area code, each at most 7 characters (the location query
// fills 8-byte buffers). Empty when the query fails.
void GetTapiCountryCode(CString& text);
void GetTapiAreaCode(CString& text);
// The current location's country name; empty when there is no current location, its country is not in
// the country list, or a call fails.
void GetTapiCountryName(CString& text);

// The record handling behind GetTapiCountryName, open to tests.
namespace tapilocation {
// Calls `query` with a buffer of `initial` bytes (dwTotalSize set), grown to the needed size and asked
// again until the record is complete, a few times at most and up to 1 MB. The record cut to its used
// size; empty when a call fails or the record's sizes do not add up.
std::vector<uint8_t> FetchRecord(DWORD initial, const std::function<LONG(uint8_t*)>& query);
// The country id of the current location's entry in a LINETRANSLATECAPS record; false when none is.
bool CurrentCountryId(const std::vector<uint8_t>& caps, DWORD& countryId);
// The name of a country in a LINECOUNTRYLIST record; empty when absent or outside the record.
CString CountryName(const std::vector<uint8_t>& list, DWORD countryId);
}  // namespace tapilocation
