// Views of one dialling location and one calling card inside the application's cached
// LINETRANSLATECAPS. An entry belongs to the cache: once the cache is flushed the view reads as
// unselected until it is selected again (the application's flush count tells it so).
//
// Threading: UI thread only.
#pragma once

#include "base/wintypes.h"
#include "framework/cstring.h"
#include "framework/object.h"
#include "tapi/tapi.h"

class CTapiApplication;

// What the views share: the entry's copy, where it came from and the cache it belongs to.
class CTapiEntryView : public CObject {
 protected:
  // The caps when the view's entry is still the cache's; null otherwise.
  const LINETRANSLATECAPS* Caps() const;
  CString EntryText(DWORD size, DWORD offset) const;
  void Remember(const LINETRANSLATECAPS* caps);
  void Forget() { m_selected = false; }
  // Selects the first entry of a list of the cached caps that `pred(index, entry, caps)` accepts.
  template <class E, class Pred>
  BOOL SelectEntry(DWORD LINETRANSLATECAPS::*count, DWORD LINETRANSLATECAPS::*offset, E& entry, Pred pred);
  bool m_selected = false;
  DWORD m_generation = 0;
  const LINETRANSLATECAPS* m_caps = nullptr;
};

class CTapiLocation : public CTapiEntryView {
  DECLARE_DYNAMIC(CTapiLocation)
  CTapiLocation() = default;

  BOOL SelectCurrent();
  BOOL SelectById(DWORD id);
  BOOL SelectByIndex(DWORD index);
  BOOL SelectByName(LPCSTR name);
  BOOL IsSelected() const { return Caps() != nullptr; }

  CString GetName() const;
  CString GetCityCode() const;
  CString GetLocalAccessCode() const;
  CString GetLongDistanceAccessCode() const;
  CString GetTollPrefixList() const;
  CString GetCancelCallWaiting() const;
  DWORD GetPermanentId() const;
  DWORD GetCountryCode() const;
  DWORD GetPreferredCardId() const;
  DWORD GetCountryId() const;
  DWORD GetOptions() const;

  int GetTollPrefixCount() const;
  // Item `index` of the toll prefix list, cut to size - 1 characters; FALSE when there are fewer items.
  BOOL GetTollPrefix(int index, LPSTR buffer, int size) const;
  BOOL IsTollNumber(LPCSTR canonical) const;

 private:
  template <class Pred>
  BOOL Select(Pred pred) {
    return SelectEntry(&LINETRANSLATECAPS::dwNumLocations, &LINETRANSLATECAPS::dwLocationListOffset, m_entry, pred);
  }
  LINELOCATIONENTRY m_entry{};
};

class CTapiCallingCard : public CTapiEntryView {
  DECLARE_DYNAMIC(CTapiCallingCard)
  CTapiCallingCard() = default;

  BOOL SelectCurrentPreferred();
  BOOL SelectById(DWORD id);
  BOOL SelectByIndex(DWORD index);
  BOOL SelectByName(LPCSTR name);
  BOOL IsSelected() const { return Caps() != nullptr; }

  CString GetName() const;
  CString GetSameAreaRule() const;
  CString GetLongDistanceRule() const;
  CString GetInternationalRule() const;
  DWORD GetPermanentId() const;
  DWORD GetCardNumberDigits() const;
  DWORD GetOptions() const;

 private:
  template <class Pred>
  BOOL Select(Pred pred) {
    return SelectEntry(&LINETRANSLATECAPS::dwNumCards, &LINETRANSLATECAPS::dwCardListOffset, m_entry, pred);
  }
  LINECARDENTRY m_entry{};
};

// The pure rule behind IsTollNumber, open to tests: whether the canonical number's local part starts
// with one of the comma-separated prefixes (items of up to 63 characters).
bool IsTollNumberFor(LPCSTR canonical, LPCSTR prefixList);
