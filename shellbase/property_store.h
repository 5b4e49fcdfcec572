// The shell's shared state: typed values addressed by a 16-bit id, each optionally kept in one registry
// value, with observers that are called on every set and may veto it.
//
// Threading: not thread-safe; every call is made on the UI thread. Notification is synchronous and
// re-entrant: an observer may set properties (this one too) from its callback, which notifies again
// before the outer set returns. An observer may also add or remove registrations, its own or others',
// while it is being notified: a registration removed during a notification is not called again in it,
// and one added during it is first called by the next notification.
//
// Stored values: strings and binary values are read up to kMaxStoredValueBytes; a longer stored value
// is not read and the property keeps its default (or current) value. A write that fails leaves the
// property dirty, so the next save tries again.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/wintypes.h"
#include "framework/cstring.h"
#include "framework/object.h"
#include "shellbase/registry_key.h"

// An observer: sender is whatever the writer passed (its own identity, or null), id the property's id;
// return 0 to veto the set, anything else to accept it.
using PROPERTYCALLBACK = int (*)(void* sender, int id, void* context);

// Storage classes a property is declared with. Any other value behaves as kScopeVolatile.
enum PropertyScope : int {
  kScopeUser = 0,             // HKCU, loaded and saved
  kScopeMachine = 1,          // HKLM, loaded and saved
  kScopeVolatile = 2,         // never stored
  kScopeUserReadOnly = 3,     // HKCU, loaded; integers never written back
  kScopeMachineReadOnly = 4,  // HKLM, loaded; integers never written back
};

// One value of the store.
class CProperty : public CObject {
  DECLARE_DYNAMIC(CProperty)

  enum Type : int { kInteger = 0, kString = 1, kBinary = 2 };

  CProperty(WORD id, Type type, CRegistryKey* key, LPCSTR valueName, BOOL readOnly);

  WORD GetId() const { return m_nId; }
  Type GetType() const { return m_nType; }
  BOOL IsDirty() const { return m_bDirty; }
  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsStored() const { return m_pKey && !m_strValueName.IsEmpty(); }

  int GetInt() const { return m_nValue; }
  const CString& GetString() const { return m_strValue; }
  const std::vector<BYTE>& GetBinary() const { return m_binValue; }

  // Each fails (0) for a property of another type; success marks the property dirty.
  BOOL SetInt(int value);
  BOOL SetString(LPCSTR text);
  BOOL SetBinary(const void* data, DWORD size);

  // Reads the stored value over the current one; true when that changed the value. Clears the dirty
  // flag whether or not the read succeeded.
  bool Load();
  // Writes the value back when it is stored, dirty and not read-only; a failed write keeps it dirty.
  void Save();

 private:
  CString m_strValueName;
  CRegistryKey* m_pKey;  // owned by the store; null: not stored
  BOOL m_bDirty = FALSE;
  Type m_nType;
  WORD m_nId;
  CString m_strValue;
  int m_nValue = 0;
  std::vector<BYTE> m_binValue;
  BOOL m_bReadOnly;
};

// One observer registration.
class CPropertyCallback : public CObject {
  DECLARE_DYNAMIC(CPropertyCallback)

  CPropertyCallback(void* owner, PROPERTYCALLBACK fn, void* context, BOOL onlyOnChange)
      : m_pOwner(owner), m_pfn(fn), m_pContext(context), m_bOnlyOnChange(onlyOnChange) {}

  // Whether a set of `id` with this `changed` flag reaches this registration.
  bool Wants(WORD id, bool changed) const;

  void* m_pOwner;
  PROPERTYCALLBACK m_pfn;
  void* m_pContext;
  std::vector<DWORD> m_filter;  // empty: every id; entries compare by their low 16 bits
  BOOL m_bOnlyOnChange;
  bool m_bRemoved = false;  // removed while a notification was walking the list
};

class CPropertyStore : public CObject {
 public:
  // Largest string or binary value read from the registry, in bytes (a string's terminator included).
  static constexpr DWORD kMaxStoredValueBytes = 64 * 1024;

  // Opens (creating when missing) the root path in HKLM and in HKCU.
  explicit CPropertyStore(LPCSTR rootPath);
  // Saves every property first.
  ~CPropertyStore() override;

  // Declaring: 0 when the id exists already (it is kept unchanged); else the property is made with the
  // default, the stored value is loaded over it, and the result is 1. No observer is notified. A null
  // or empty value name means the property is never loaded or saved; a null key path means the store's
  // root key, else the path is absolute within the scope's hive.
  BOOL CreateInt(WORD id, int defaultValue, int scope, LPCSTR valueName, LPCSTR keyPath);
  BOOL CreateString(WORD id, LPCSTR defaultText, int scope, LPCSTR valueName, LPCSTR keyPath);
  BOOL CreateBinary(WORD id, const void* data, DWORD size, int scope, LPCSTR valueName, LPCSTR keyPath);

  // Reading never touches the registry. GetInt: 0xFFFFFFFF (-1) for an undeclared id; the integer field
  // (0) of a string or binary property.
  int GetInt(WORD id) const;
  // Null for an undeclared id, "" for a property that is not a string. The pointer points into the
  // property: it stays valid until that property's next change or the store's destruction.
  LPCSTR GetString(WORD id) const;
  // 0 for an undeclared id. The data stay valid until that property's next change.
  BOOL GetBinary(WORD id, const BYTE** data, DWORD* size) const;
  DWORD GetChangeCount() const { return m_nChangeCount; }
  void BumpChangeCount() { ++m_nChangeCount; }

  // Writing: 1 when the value was accepted; 0 for an undeclared id, a type mismatch, or a veto (the
  // old value is then put back and the observers are notified a second time).
  BOOL SetInt(void* sender, WORD id, int value);
  BOOL SetString(void* sender, WORD id, LPCSTR text);
  BOOL SetBinary(void* sender, WORD id, const void* data, DWORD size);

  // One registration per owner: 0 when the owner has one already.
  BOOL AddCallback(void* owner, PROPERTYCALLBACK fn, void* context, BOOL onlyOnChange);
  BOOL RemoveCallback(void* owner);
  // Filters the owner's registration to the ids given: the first id always, then each following one
  // until one whose low 16 bits are 0 (the terminator, not kept). SetCallbackFilter(store, owner, 0)
  // leaves the single id 0, which matches no property. 0 when the owner has no registration.
  template <typename... Ids>
  static BOOL SetCallbackFilter(CPropertyStore* store, void* owner, int id, Ids... more) {
    return store->SetFilter(owner, id, {static_cast<int>(more)...});
  }

  // Reloads every property and notifies each (sender null) with whether the load changed it.
  BOOL LoadAll();
  // Writes back every changed stored property.
  BOOL SaveAll();

 private:
  CRegistryKey* GetKey(LPCSTR keyPath, int scope);
  CProperty* Find(WORD id) const;
  BOOL Declare(std::unique_ptr<CProperty> prop);
  BOOL SetFilter(void* owner, int first, std::initializer_list<int> more);
  CPropertyCallback* FindCallback(void* owner) const;
  int Notify(void* sender, const CProperty& prop, bool changed);
  // Notify; a veto (0) calls `restore` to put the old value back, notifies again and fails.
  BOOL NotifyOrRestore(void* sender, const CProperty& prop, bool changed, const std::function<void()>& restore);
  void PurgeRemovedCallbacks();

  std::unordered_map<WORD, std::unique_ptr<CProperty>> m_properties;
  std::vector<std::unique_ptr<CPropertyCallback>> m_callbacks;  // registration order
  CRegistryKey m_keyMachine;
  CRegistryKey m_keyUser;
  DWORD m_nChangeCount = 1;
  std::unordered_map<std::string, std::unique_ptr<CRegistryKey>> m_keyCache;
  int m_nNotifyDepth = 0;  // nested notifications in progress
  bool m_bRemovalPending = false;
};
