/*
 * Stores speed-dial entries as numbered subkeys of one registry key and turns them into a sorted
 * pop-up menu. Queries read the registry afresh, so a list object holds nothing but the handle of
 * its last pop-up and the place where that was hung. A slot whose Name and Address both read empty
 * counts as free, so gaps between filled slots are normal. Add and Modify write through WriteAt,
 * which undoes a refused write, and the shell store's change count goes up only after a change has
 * fully succeeded.
 */
#include "speed_dial_list.h"

#include <algorithm>

#include "framework/afxmenu.h"
#include "framework/winapp.h"
#include "registry/registry.h"
#include "shellbase/property_store.h"
#include "shellbase/registry_key.h"
#include "shellbase/shell_store.h"
#include "win32.h"

namespace {

constexpr WORD kCallStateProperty = 1500;
constexpr UINT kEmptyListString = 61175;

// A string value, empty unless it is a REG_SZ that fits the key wrapper's bound.
CString ReadText(const CRegistryKey& key, LPCSTR name) {
  CString text;
  DWORD type = 0, size = 0;
  // This first query passes no buffer and learns only the type, so a value of another type reads
  // as empty text.
  if (key.GetValue(name, nullptr, &size, &type) != ERROR_SUCCESS || type != REG_SZ) return text;
  if (key.GetString(name, text) != ERROR_SUCCESS) text.Empty();
  return text;
}

int ReadType(const CRegistryKey& key) {
  DWORD type = 0, size = 0, value = 0;
  // A missing or wrongly typed value gives 0, which EntryEnabled treats like a telephone entry
  // because it lies outside 2 to 5.
  if (key.GetValue("Type", nullptr, &size, &type) != ERROR_SUCCESS || type != REG_DWORD) return 0;
  key.GetDWORD("Type", &value);
  return static_cast<int>(value);
}

void ReadSlot(int slot, CSpeedDialEntry& entry) {
  CRegistryKey key(HKEY_LOCAL_MACHINE, speeddial::SlotKeyPath(slot).c_str());
  entry.m_strName = ReadText(key, "Name");
  entry.m_strAddress = ReadText(key, "Address");
  entry.m_nType = ReadType(key);
  entry.m_strSecondaryDS = ReadText(key, "SecondaryDS");
}

bool SlotEmpty(int slot) {
  CRegistryKey key(HKEY_LOCAL_MACHINE, speeddial::SlotKeyPath(slot).c_str());
  return ReadText(key, "Name").IsEmpty() && ReadText(key, "Address").IsEmpty();
}

CString MenuString(HMENU menu, UINT item, UINT flags) {
  // One byte more than the longest text MenuText builds, so an item's text comes back whole when
  // BuildMenu compares it.
  char text[speeddial::kMaxMenuText + 1] = {};
  if (GetMenuStringA(menu, item, text, sizeof text, flags) <= 0) return CString();
  return CString(text);
}

CString ResourceString(UINT id) {
  char text[256] = {};
  const HINSTANCE module = AfxGetResourceHandle();
  if (module && LoadStringA(module, id, text, sizeof text) > 0) return CString(text);
  return CString();
}

}  // namespace

bool CSpeedDialEntry::IsEqual(const CSpeedDialEntry& other) const {
  return m_strName.CompareNoCase(other.m_strName) == 0 && m_strAddress.CompareNoCase(other.m_strAddress) == 0;
}

namespace speeddial {

std::string MenuText(std::string_view name, std::string_view address) {
  std::string text;
  if (name.empty()) {
    text.assign(address);
  } else {
    // A pair is copied as a pair and skipped together, a single one is doubled: "A&B && C" becomes
    // "A&&B && C", and three in a row become four.
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] != '&') {
        text += name[i];
      } else if (i + 1 < name.size() && name[i + 1] == '&') {
        text += "&&";
        ++i;
      } else {
        text += "&&";
      }
    }
    text += ", ";
    text.append(address);
  }
  if (text.size() > kMaxMenuText) {
    text.resize(kMaxMenuText);
    // An odd run of ampersands at the cut would leave one that underlines nothing.
    const size_t last = text.find_last_not_of('&');
    // Counts the ampersands at the very end. A Name of 254 letters and one '&' is cut after the
    // first half of the doubled '&'; the run is 1, so that half goes and 254 bytes remain.
    const size_t run = text.size() - (last == std::string::npos ? 0 : last + 1);
    if (run % 2 == 1) text.pop_back();
  }
  return text;
}

std::string SlotKeyPath(int slot) { return std::string(kSpeedDialKey) + "\\" + std::to_string(slot); }

bool EntryEnabled(int type, bool idle, const SpeedDialMenuFacts& facts) {
  const bool internetEntry = type >= 2 && type <= 5;
  // The last condition matters only to telephone entries, since Internet entries already need
  // facts.internet. With pots and talkFirst set, type 1 is enabled only if facts.internet is set
  // too.
  return idle && (internetEntry ? facts.internet : facts.pots) && (facts.internet || !facts.talkFirst);
}

}  // namespace speeddial

CSpeedDialList::~CSpeedDialList() {
  // The handle may already have died with the menu that held it, hence the IsMenu test before
  // anything is destroyed.
  if (m_hPopup && IsMenu(m_hPopup) && !HeldByTemplate()) DestroyMenu(m_hPopup);
}

bool CSpeedDialList::HeldByTemplate() const {
  return m_hTemplate && IsMenu(m_hTemplate) && GetSubMenu(m_hTemplate, static_cast<int>(m_nPosition)) == m_hPopup;
}

void CSpeedDialList::BumpChangeCount() {
  if (CPropertyStore* store = GetShellStore()) store->BumpChangeCount();
}

LONG CSpeedDialList::WriteSlot(CRegistryKey& key, const CSpeedDialEntry& entry) {
  // Stops at the first refused value, so earlier values may already be in the key; WriteAt cleans
  // up after that.
  LONG rc = key.SetString("Name", entry.m_strName);
  if (rc == ERROR_SUCCESS) rc = key.SetString("Address", entry.m_strAddress);
  if (rc == ERROR_SUCCESS) rc = key.SetDWORD("Type", static_cast<DWORD>(entry.m_nType));
  if (rc == ERROR_SUCCESS) rc = key.SetString("SecondaryDS", entry.m_strSecondaryDS);
  return rc;
}

LONG CSpeedDialList::DeleteSlotKey(int slot) {
  CRegistryKey parent(HKEY_LOCAL_MACHINE, kSpeedDialKey);
  return parent.DeleteSubKey(std::to_string(slot).c_str());
}

// Writes the entry into the slot; a refused write puts back what the slot held (putBack, or nothing).
HRESULT CSpeedDialList::WriteAt(int slot, const CSpeedDialEntry& entry, const CSpeedDialEntry* putBack) {
  CRegistryKey key(HKEY_LOCAL_MACHINE, speeddial::SlotKeyPath(slot).c_str());
  if (key.GetHandle() && WriteSlot(key, entry) == ERROR_SUCCESS) return S_OK;
  if (putBack) {
    WriteSlot(key, *putBack);
  } else {
    // A slot that held nothing is removed whole, so no half-written entry stays behind. The handle
    // is closed first so the key is not open while it is deleted.
    key.Close();
    DeleteSlotKey(slot);
  }
  return E_UNEXPECTED;
}

HRESULT CSpeedDialList::Add(const CSpeedDialEntry& entry) {
  // An entry with neither Name nor Address would be written and then read as an empty slot.
  if (entry.IsEmpty() || Find(entry) != 0) return E_INVALIDARG;
  // The lowest free slot is taken, even one between filled slots.
  for (int slot = 1; slot <= kSpeedDialSlots; ++slot) {
    if (!SlotEmpty(slot)) continue;
    const HRESULT hr = WriteAt(slot, entry, nullptr);
    if (hr == S_OK) BumpChangeCount();
    return hr;
  }
  return E_FAIL;
}

HRESULT CSpeedDialList::Delete(const CSpeedDialEntry& entry) {
  const int slot = Find(entry);
  if (slot == 0) return E_INVALIDARG;
  if (DeleteSlotKey(slot) != ERROR_SUCCESS) return E_UNEXPECTED;
  BumpChangeCount();
  return S_OK;
}

HRESULT CSpeedDialList::Modify(const CSpeedDialEntry& previous, const CSpeedDialEntry& edited) {
  if (edited.IsEmpty()) return E_INVALIDARG;
  const int equalSlot = Find(edited);  // removed once the edited entry is in place
  const int previousSlot = Find(previous);
  // When only Type, SecondaryDS or letter case changed, both searches find the same slot and the
  // target is chosen below. With slots 1 and 3 filled and the entry in 3 edited that way, the
  // target becomes 2, and slot 3 is deleted after the write.
  int target = previousSlot != equalSlot ? previousSlot : 0;
  if (target == 0) {
    // Where adding would land once the equal entry is gone.
    for (int slot = 1; slot <= kSpeedDialSlots && target == 0; ++slot)
      if (slot == equalSlot || SlotEmpty(slot)) target = slot;
    if (target == 0) return E_FAIL;
  }
  // A copy of what the target holds, taken before it is overwritten; both ways of undoing the
  // change below depend on it.
  CSpeedDialEntry held;
  GetEntry(target, held);
  const HRESULT hr = WriteAt(target, edited, held.IsEmpty() ? nullptr : &held);
  if (hr != S_OK) return hr;
  // If the equal entry cannot be removed, the target gets its former content back, or is deleted
  // if it was free, so the list does not end up with two equal entries.
  if (equalSlot != 0 && equalSlot != target && DeleteSlotKey(equalSlot) != ERROR_SUCCESS) {
    if (held.IsEmpty()) {
      DeleteSlotKey(target);
    } else {
      CRegistryKey key(HKEY_LOCAL_MACHINE, speeddial::SlotKeyPath(target).c_str());
      WriteSlot(key, held);
    }
    return E_UNEXPECTED;
  }
  BumpChangeCount();
  return S_OK;
}

int CSpeedDialList::GetFirst(CSpeedDialEntry& entry) { return GetNext(0, entry); }

int CSpeedDialList::GetNext(int slot, CSpeedDialEntry& entry) {
  // Zero or a negative slot starts the search at 1. The caller's entry is written only on a hit
  // and keeps its content when 0 is returned.
  for (int next = std::max(slot, 0) + 1; next <= kSpeedDialSlots; ++next) {
    CSpeedDialEntry read;
    ReadSlot(next, read);
    if (!read.IsEmpty()) {
      entry = read;
      return next;
    }
  }
  return 0;
}

int CSpeedDialList::Find(const CSpeedDialEntry& entry) {
  for (int slot = 1; slot <= kSpeedDialSlots; ++slot) {
    CSpeedDialEntry read;
    ReadSlot(slot, read);
    // Without the test for emptiness, an empty entry would match the first free slot.
    if (!read.IsEmpty() && read.IsEqual(entry)) return slot;
  }
  return 0;
}

int CSpeedDialList::FindByAddress(LPCSTR address) {
  const CString wanted(address ? address : "");
  for (int slot = 1; slot <= kSpeedDialSlots; ++slot) {
    CRegistryKey key(HKEY_LOCAL_MACHINE, speeddial::SlotKeyPath(slot).c_str());
    if (ReadText(key, "Address").CompareNoCase(wanted) == 0) return slot;
  }
  return 0;
}

void CSpeedDialList::GetEntry(int slot, CSpeedDialEntry& entry) {
  // Cleared first, so a slot outside 1 to 50 yields an empty entry and not the caller's old data.
  entry = CSpeedDialEntry();
  if (slot >= 1 && slot <= kSpeedDialSlots) ReadSlot(slot, entry);
}

int CSpeedDialList::BuildMenu(CMenu* templateMenu, UINT position, const SpeedDialMenuFacts& facts) {
  const HMENU tmpl = templateMenu ? templateMenu->GetSafeHmenu() : nullptr;
  if (!tmpl) return 0;
  const HMENU popup = CreatePopupMenu();
  AppendMenuA(popup, MF_STRING, kSpeedDialManagerCommand, MenuString(tmpl, kSpeedDialManagerCommand, MF_BYCOMMAND));
  AppendMenuA(popup, MF_SEPARATOR, 0, nullptr);

  const CPropertyStore* store = GetShellStore();
  // Without a store this is false, and all entries are then greyed.
  const bool idle = store && store->GetInt(kCallStateProperty) == 1;
  int entries = 0;
  CSpeedDialEntry entry;
  for (int slot = GetFirst(entry); slot != 0; slot = GetNext(slot, entry)) {
    const std::string text = speeddial::MenuText(entry.m_strName.View(), entry.m_strAddress.View());
    const int count = GetMenuItemCount(popup);
    int place = count;
    // Positions 0 and 1 are the manager item and the separator, so the sorted entries begin at 2.
    // The new item goes before the first text that is not smaller, ignoring case: "alice" lands
    // before "Bob", and an equal text before the one already there.
    for (int i = 2; i < count; ++i) {
      if (MenuString(popup, static_cast<UINT>(i), MF_BYPOSITION).CompareNoCase(text.c_str()) >= 0) {
        place = i;
        break;
      }
    }
    const UINT state = speeddial::EntryEnabled(entry.m_nType, idle, facts) ? MF_ENABLED : MF_GRAYED;
    // The command carries the slot and not the menu position, so sorting does not disturb it: slot
    // 7 gives 33007 wherever it is shown.
    InsertMenuA(popup, static_cast<UINT>(place), MF_BYPOSITION | MF_STRING | state,
                kSpeedDialFirstCommand + static_cast<UINT>(slot), text.c_str());
    ++entries;
  }
  if (entries == 0) AppendMenuA(popup, MF_STRING | MF_GRAYED, kSpeedDialFirstCommand, ResourceString(kEmptyListString));

  // Both labels are read before the items are deleted, because the template cannot supply them
  // afterwards.
  const CString guided = MenuString(tmpl, kGuidedFirstCallCommand, MF_BYCOMMAND);
  const CString tryInternet = MenuString(tmpl, kTryInternetCallCommand, MF_BYCOMMAND);
  DeleteMenu(tmpl, kGuidedFirstCallCommand, MF_BYCOMMAND);
  DeleteMenu(tmpl, kTryInternetCallCommand, MF_BYCOMMAND);
  if (facts.internetCallingAvailable || facts.switchModem) AppendMenuA(popup, MF_SEPARATOR, 0, nullptr);
  if (facts.switchModem)
    AppendMenuA(popup, MF_STRING | (idle && facts.pots ? MF_ENABLED : MF_GRAYED), kGuidedFirstCallCommand, guided);
  if (facts.internetCallingAvailable)
    AppendMenuA(popup, MF_STRING | (idle && facts.internet ? MF_ENABLED : MF_GRAYED), kTryInternetCallCommand,
                tryInternet);

  // Replacing the item destroys the pop-up it held; the cached one is destroyed here only when no menu
  // holds it any more, so it is never destroyed twice.
  const CString label = MenuString(tmpl, position, MF_BYPOSITION);
  const HMENU replaced = GetSubMenu(tmpl, static_cast<int>(position));
  if (m_hPopup && m_hPopup != replaced && IsMenu(m_hPopup) && !HeldByTemplate()) DestroyMenu(m_hPopup);
  ModifyMenuA(tmpl, position, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(popup), label);
  // Updated last, because HeldByTemplate above must still judge the previous pop-up by its
  // previous place.
  m_hPopup = popup;
  m_hTemplate = tmpl;
  m_nPosition = position;
  return entries > 0 ? 1 : 0;
}
