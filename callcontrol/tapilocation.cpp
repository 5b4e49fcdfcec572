/*
 * Lets a view pick one location or card entry out of the application's cached translate caps and
 * read its fields. Every selector goes through SelectEntry, which copies the matching fixed-size
 * entry into the view and notes the cache's flush count. The getters then ask Caps() whether that
 * count still holds; when it does not, texts come back empty and numbers as fixed defaults. The
 * toll prefix rule works on plain text alone and shares its list splitting with the toll prefix
 * getters.
 */
#include "tapilocation.h"

#include <cstring>
#include <string_view>

#include "tapiclasses.h"
#include "tapireader.h"

IMPLEMENT_DYNAMIC(CTapiLocation, CObject)
IMPLEMENT_DYNAMIC(CTapiCallingCard, CObject)

namespace {

// Splits without copying: the result points into the list's own storage, which must outlive it.
// Empty items count, so in "206,,425" item 1 is empty with found true; found is what tells that
// from an index past the end.
std::string_view PrefixItem(std::string_view list, int index, bool& found) {
  found = false;
  if (list.empty() || index < 0) return {};
  for (int i = 0;; ++i) {
    const size_t comma = list.find(',');
    if (i == index) {
      found = true;
      return list.substr(0, comma);
    }
    if (comma == std::string_view::npos) return {};
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

// With "+1 (425) 555-0100" and the list "554,555", the text after the first blank is "(425)
// 555-0100", dropping the area code and its blank leaves "555-0100", and the second item matches.
// A number without a bracketed area code is compared from right after the first blank.
bool IsTollNumberFor(LPCSTR canonical, LPCSTR prefixList) {
  if (!canonical || canonical[0] != '+') return false;
  std::string_view number(canonical);
  const size_t blank = number.find(' ');
  // Requiring a character after the blank is what makes reading local[0] below valid.
  if (blank == std::string_view::npos || blank + 1 >= number.size()) return false;
  std::string_view local = number.substr(blank + 1);
  if (local[0] == '(') {
    const size_t close = local.find(')');
    if (close == std::string_view::npos || close + 1 >= local.size() || local[close + 1] != ' ') return false;
    local.remove_prefix(close + 2);
  }
  const std::string_view list = prefixList ? prefixList : "";
  for (int i = 0;; ++i) {
    bool found = false;
    std::string_view item = PrefixItem(list, i, found);
    if (!found) return false;
    if (item.size() > 63) item = item.substr(0, 63);
    // An empty item is skipped because it would match every number. A local part shorter than the
    // item compares unequal.
    if (!item.empty() && local.substr(0, item.size()) == item) return true;
  }
}

// The count is compared before the pointer is handed out, since a flush leaves m_caps pointing at
// a record that is no longer the cache's.
const LINETRANSLATECAPS* CTapiEntryView::Caps() const {
  CTapiApplication* app = GetTapiApplication();
  if (!m_selected || !app || app->GetTranslateCapsGeneration() != m_generation) return nullptr;
  return m_caps;
}

void CTapiEntryView::Remember(const LINETRANSLATECAPS* caps) {
  m_selected = true;
  m_caps = caps;
  m_generation = GetTapiApplication()->GetTranslateCapsGeneration();
}

// The first accepted entry wins. The member pointers say which list to walk, and an entry that
// cannot be read ends the search with FALSE instead of being passed over.
template <class E, class Pred>
BOOL CTapiEntryView::SelectEntry(DWORD LINETRANSLATECAPS::*count, DWORD LINETRANSLATECAPS::*offset, E& entry,
                                 Pred pred) {
  // Done first, so that a failed search leaves the view unselected. The old entry copy stays
  // behind, which is why the getters must ask Caps() before using it.
  Forget();
  CTapiApplication* app = GetTapiApplication();
  const LINETRANSLATECAPS* caps = app ? app->GetTranslateCaps() : nullptr;
  if (!tapirec::Usable(caps, sizeof(LINETRANSLATECAPS))) return FALSE;
  for (DWORD i = 0; i < caps->*count; ++i) {
    E candidate;
    if (!tapirec::Entry(caps, sizeof(LINETRANSLATECAPS), caps->*count, caps->*offset, i, candidate)) return FALSE;
    if (pred(i, candidate, caps)) {
      entry = candidate;
      Remember(caps);
      return TRUE;
    }
  }
  return FALSE;
}

// Size and offset come from the view's entry copy, but the offset counts from the start of the
// whole caps record, not from the entry.
CString CTapiEntryView::EntryText(DWORD size, DWORD offset) const {
  const LINETRANSLATECAPS* caps = Caps();
  return caps ? tapirec::Text(caps, sizeof(LINETRANSLATECAPS), size, offset) : CString();
}

// Locations.

BOOL CTapiLocation::SelectCurrent() {
  return Select([](DWORD, const LINELOCATIONENTRY& e, const LINETRANSLATECAPS* c) {
    return e.dwPermanentLocationID == c->dwCurrentLocationID;
  });
}

BOOL CTapiLocation::SelectById(DWORD id) {
  return Select(
      [id](DWORD, const LINELOCATIONENTRY& e, const LINETRANSLATECAPS*) { return e.dwPermanentLocationID == id; });
}

BOOL CTapiLocation::SelectByIndex(DWORD index) {
  return Select([index](DWORD i, const LINELOCATIONENTRY&, const LINETRANSLATECAPS*) { return i == index; });
}

BOOL CTapiLocation::SelectByName(LPCSTR name) {
  // Returns before SelectEntry runs, so a null name keeps the earlier selection, whereas a name
  // that is not found drops it.
  if (!name) return FALSE;
  return Select([name](DWORD, const LINELOCATIONENTRY& e, const LINETRANSLATECAPS* c) {
    return tapirec::Text(c, sizeof(LINETRANSLATECAPS), e.dwLocationNameSize, e.dwLocationNameOffset).Compare(name) == 0;
  });
}

CString CTapiLocation::GetName() const { return EntryText(m_entry.dwLocationNameSize, m_entry.dwLocationNameOffset); }
CString CTapiLocation::GetCityCode() const { return EntryText(m_entry.dwCityCodeSize, m_entry.dwCityCodeOffset); }
CString CTapiLocation::GetLocalAccessCode() const {
  return EntryText(m_entry.dwLocalAccessCodeSize, m_entry.dwLocalAccessCodeOffset);
}
CString CTapiLocation::GetLongDistanceAccessCode() const {
  return EntryText(m_entry.dwLongDistanceAccessCodeSize, m_entry.dwLongDistanceAccessCodeOffset);
}
CString CTapiLocation::GetTollPrefixList() const {
  return EntryText(m_entry.dwTollPrefixListSize, m_entry.dwTollPrefixListOffset);
}
CString CTapiLocation::GetCancelCallWaiting() const {
  return EntryText(m_entry.dwCancelCallWaitingSize, m_entry.dwCancelCallWaitingOffset);
}
DWORD CTapiLocation::GetPermanentId() const { return Caps() ? m_entry.dwPermanentLocationID : 0xFFFFFFFF; }
DWORD CTapiLocation::GetCountryCode() const { return Caps() ? m_entry.dwCountryCode : 0; }
DWORD CTapiLocation::GetPreferredCardId() const { return Caps() ? m_entry.dwPreferredCardID : 0xFFFFFFFF; }
// An unselected view answers 1 here, not 0, so the value alone does not show whether a location is
// selected; IsSelected does.
DWORD CTapiLocation::GetCountryId() const { return Caps() ? m_entry.dwCountryID : 1; }
DWORD CTapiLocation::GetOptions() const { return Caps() ? m_entry.dwOptions : 0; }

// Counts empty items as PrefixItem does, so 0 to count - 1 are exactly the indexes GetTollPrefix
// accepts: "206,425," gives 3.
int CTapiLocation::GetTollPrefixCount() const {
  const CString list = GetTollPrefixList();
  if (list.IsEmpty()) return 0;
  int commas = 0;
  for (char c : list.View()) commas += c == ',';
  return commas + 1;
}

BOOL CTapiLocation::GetTollPrefix(int index, LPSTR buffer, int size) const {
  const CString list = GetTollPrefixList();
  bool found = false;
  std::string_view item = PrefixItem(list.View(), index, found);
  if (!found || !buffer || size <= 0) return FALSE;
  // One byte is kept for the terminator: with size 4, the item "20655" is stored as "206" and the
  // result is still TRUE.
  const size_t n = std::min(item.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, item.data(), n);
  buffer[n] = '\0';
  return TRUE;
}

BOOL CTapiLocation::IsTollNumber(LPCSTR canonical) const {
  return IsTollNumberFor(canonical, GetTollPrefixList()) ? TRUE : FALSE;
}

// Calling cards.

BOOL CTapiCallingCard::SelectCurrentPreferred() {
  return Select([](DWORD, const LINECARDENTRY& e, const LINETRANSLATECAPS* c) {
    return e.dwPermanentCardID == c->dwCurrentPreferredCardID;
  });
}

BOOL CTapiCallingCard::SelectById(DWORD id) {
  return Select([id](DWORD, const LINECARDENTRY& e, const LINETRANSLATECAPS*) { return e.dwPermanentCardID == id; });
}

// The index is a position in the list as cached now, not a permanent id.
BOOL CTapiCallingCard::SelectByIndex(DWORD index) {
  return Select([index](DWORD i, const LINECARDENTRY&, const LINETRANSLATECAPS*) { return i == index; });
}

BOOL CTapiCallingCard::SelectByName(LPCSTR name) {
  if (!name) return FALSE;
  return Select([name](DWORD, const LINECARDENTRY& e, const LINETRANSLATECAPS* c) {
    return tapirec::Text(c, sizeof(LINETRANSLATECAPS), e.dwCardNameSize, e.dwCardNameOffset).Compare(name) == 0;
  });
}

CString CTapiCallingCard::GetName() const { return EntryText(m_entry.dwCardNameSize, m_entry.dwCardNameOffset); }
CString CTapiCallingCard::GetSameAreaRule() const {
  return EntryText(m_entry.dwSameAreaRuleSize, m_entry.dwSameAreaRuleOffset);
}
CString CTapiCallingCard::GetLongDistanceRule() const {
  return EntryText(m_entry.dwLongDistanceRuleSize, m_entry.dwLongDistanceRuleOffset);
}
CString CTapiCallingCard::GetInternationalRule() const {
  return EntryText(m_entry.dwInternationalRuleSize, m_entry.dwInternationalRuleOffset);
}
DWORD CTapiCallingCard::GetPermanentId() const { return Caps() ? m_entry.dwPermanentCardID : 0xFFFFFFFF; }
DWORD CTapiCallingCard::GetCardNumberDigits() const { return Caps() ? m_entry.dwCardNumberDigits : 0; }
DWORD CTapiCallingCard::GetOptions() const { return Caps() ? m_entry.dwOptions : 0; }
