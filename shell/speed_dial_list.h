// Speed dial: up to 50 named call destinations for the whole machine, kept in the registry and nowhere
// else, and the pop-up menu the main dialog's menus show for them. Each owner keeps its own list object;
// instances share nothing but the registry. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "base/winerror.h"
#include "base/wintypes.h"
#include "framework/cstring.h"

class CMenu;
class CRegistryKey;

class CSpeedDialEntry {
 public:
  CString m_strName;
  CString m_strAddress;
  int m_nType = 0;  // 1 phone, 2 directory, 3 directory on a named server, 4 host name, 5 IP address
  CString m_strSecondaryDS;

  // Name and Address each compared without regard to case; Type and SecondaryDS take no part.
  bool IsEqual(const CSpeedDialEntry& other) const;
  bool IsEmpty() const { return m_strName.IsEmpty() && m_strAddress.IsEmpty(); }
};

// What the pop-up's item states depend on besides the shell store's CallState; the main dialog knows them.
struct SpeedDialMenuFacts {
  bool internet = false;   // an Internet connection object exists
  bool pots = false;       // a telephone connection object exists
  bool talkFirst = false;  // the modem talks before it switches to video
  bool switchModem = false;
  bool internetCallingAvailable = true;
};

inline constexpr UINT kSpeedDialManagerCommand = 32842;
inline constexpr UINT kSpeedDialFirstCommand = 33000;  // + slot (1-50); 33000 alone is the empty item
inline constexpr UINT kGuidedFirstCallCommand = 34005;
inline constexpr UINT kTryInternetCallCommand = 34004;
inline constexpr int kSpeedDialSlots = 50;
inline constexpr char kSpeedDialKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell\\SpeedDial";

namespace speeddial {
// Longest menu item text built, in bytes.
inline constexpr size_t kMaxMenuText = 255;
// "Name, Address" with each lone '&' of the Name doubled (a pair stays a pair), or the Address alone for
// an empty Name; cut to kMaxMenuText without leaving half of a doubled '&' at the end.
std::string MenuText(std::string_view name, std::string_view address);
std::string SlotKeyPath(int slot);
// Whether an entry of this Type is enabled in the pop-up.
bool EntryEnabled(int type, bool idle, const SpeedDialMenuFacts& facts);
}  // namespace speeddial

class CSpeedDialList {
 public:
  CSpeedDialList() = default;
  // Destroys the cached pop-up unless a menu still holds it (it then goes with that menu).
  virtual ~CSpeedDialList();
  CSpeedDialList(const CSpeedDialList&) = delete;
  CSpeedDialList& operator=(const CSpeedDialList&) = delete;

  // S_OK; E_INVALIDARG for an equal entry or one with neither Name nor Address; E_FAIL when full;
  // E_UNEXPECTED when a write was refused (the slot is put back).
  HRESULT Add(const CSpeedDialEntry& entry);
  HRESULT Delete(const CSpeedDialEntry& entry);
  // Ends where the step order "delete the entry equal to the edited one, rewrite the previous entry's
  // slot, else add" ends, but writes before it deletes, so a refused step loses no entry.
  HRESULT Modify(const CSpeedDialEntry& previous, const CSpeedDialEntry& edited);
  int GetFirst(CSpeedDialEntry& entry);
  int GetNext(int slot, CSpeedDialEntry& entry);
  int Find(const CSpeedDialEntry& entry);
  int FindByAddress(LPCSTR address);
  void GetEntry(int slot, CSpeedDialEntry& entry);
  // Builds the pop-up and hangs it into the template at `position`; 1 when it lists an entry, else 0.
  int BuildMenu(CMenu* templateMenu, UINT position, const SpeedDialMenuFacts& facts);

  HMENU GetCachedPopup() const { return m_hPopup; }

 protected:
  // The registry writes, apart so tests can refuse them. 0 on success.
  virtual LONG WriteSlot(CRegistryKey& key, const CSpeedDialEntry& entry);
  virtual LONG DeleteSlotKey(int slot);

 private:
  HRESULT WriteAt(int slot, const CSpeedDialEntry& entry, const CSpeedDialEntry* putBack);
  bool HeldByTemplate() const;
  static void BumpChangeCount();

  HMENU m_hPopup = nullptr;
  HMENU m_hTemplate = nullptr;  // where the cached pop-up was hung
  UINT m_nPosition = 0;
};
