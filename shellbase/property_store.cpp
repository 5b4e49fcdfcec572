/*
 * Holds typed values by id, fills them from the registry and tells registered observers about sets
 * and reloads. Declaring a property resolves its scope and path to a shared key, puts the default
 * in place and loads the stored value over it. A set changes the value first and notifies
 * afterwards, so observers already read the new value; a zero from one of them brings the old
 * value back. Sets reach the registry only through SaveAll, which the destructor also runs. A
 * depth count in Notify lets observers set values and change registrations from inside a callback.
 */
#include "shellbase/property_store.h"

#include <cstring>

IMPLEMENT_DYNAMIC(CProperty, CObject)
IMPLEMENT_DYNAMIC(CPropertyCallback, CObject)

namespace {

// Reads a string or binary value in full when it fits the bound: the size is asked first, so a value
// longer than any fixed buffer is still read.
bool ReadVariable(const CRegistryKey& key, LPCSTR valueName, std::vector<BYTE>& out) {
  DWORD size = 0;
  if (key.GetValue(valueName, nullptr, &size) != ERROR_SUCCESS) return false;
  if (size > CPropertyStore::kMaxStoredValueBytes) return false;
  std::vector<BYTE> buffer(size);
  // The value may have changed since the size was asked; a grown one fails here and is not taken.
  if (key.GetValue(valueName, buffer.data(), &size) != ERROR_SUCCESS) return false;
  // The second call reports the bytes actually read, which can be fewer than the size asked for
  // first.
  buffer.resize(size);
  out = std::move(buffer);
  return true;
}

}  // namespace

CProperty::CProperty(WORD id, Type type, CRegistryKey* key, LPCSTR valueName, BOOL readOnly)
    : m_strValueName(valueName), m_pKey(key), m_nType(type), m_nId(id), m_bReadOnly(readOnly) {}

BOOL CProperty::SetInt(int value) {
  if (m_nType != kInteger) return FALSE;
  m_nValue = value;
  m_bDirty = TRUE;
  return TRUE;
}

BOOL CProperty::SetString(LPCSTR text) {
  if (m_nType != kString) return FALSE;
  m_strValue = text;
  m_bDirty = TRUE;
  return TRUE;
}

BOOL CProperty::SetBinary(const void* data, DWORD size) {
  if (m_nType != kBinary) return FALSE;
  const BYTE* bytes = static_cast<const BYTE*>(data);
  // Null data empties the value whatever the size says: a null pointer with size 16 leaves zero
  // bytes.
  m_binValue.assign(bytes, bytes + (bytes ? size : 0));
  m_bDirty = TRUE;
  return TRUE;
}

// A failed read leaves the current value in place and counts as no change, which is how a default
// survives when nothing is stored.
bool CProperty::Load() {
  bool changed = false;
  if (IsStored()) {
    switch (m_nType) {
      case kInteger: {
        DWORD v = 0;
        if (m_pKey->GetDWORD(m_strValueName, &v) == ERROR_SUCCESS) {
          changed = static_cast<int>(v) != m_nValue;
          m_nValue = static_cast<int>(v);
        }
        break;
      }
      case kString: {
        std::vector<BYTE> bytes;
        if (ReadVariable(*m_pKey, m_strValueName, bytes)) {
          const char* text = reinterpret_cast<const char*>(bytes.data());
          // A stored string need not end in a terminator, so the search for one is bounded by the
          // bytes read. Both the four bytes of "abc" with its terminator and the three without it
          // give a length of 3.
          CString loaded(text, static_cast<int>(strnlen(text, bytes.size())));
          changed = !(loaded == m_strValue);
          m_strValue = loaded;
        }
        break;
      }
      case kBinary: {
        std::vector<BYTE> bytes;
        if (ReadVariable(*m_pKey, m_strValueName, bytes)) {
          // The bytes are not compared with the old ones: each successful read of a binary value
          // is reported as a change.
          m_binValue = std::move(bytes);
          changed = true;
        }
        break;
      }
    }
  }
  m_bDirty = FALSE;
  return changed;
}

void CProperty::Save() {
  // A default that was never replaced is not dirty after loading, so it is not written to the
  // registry.
  if (!IsStored() || !m_bDirty || m_bReadOnly) return;
  LONG r = ERROR_SUCCESS;
  switch (m_nType) {
    case kInteger:
      r = m_pKey->SetDWORD(m_strValueName, static_cast<DWORD>(m_nValue));
      break;
    case kString:
      r = m_pKey->SetString(m_strValueName, m_strValue);
      break;
    case kBinary:
      r = m_pKey->SetBinary(m_strValueName, m_binValue.data(), static_cast<DWORD>(m_binValue.size()));
      break;
  }
  if (r == ERROR_SUCCESS) m_bDirty = FALSE;
}

bool CPropertyCallback::Wants(WORD id, bool changed) const {
  if (m_bRemoved) return false;
  if (m_bOnlyOnChange && !changed) return false;
  if (m_filter.empty()) return true;
  for (DWORD f : m_filter) {
    // Filter entries can be wider than an id and are cut to 16 bits here, so an entry of 0x10005
    // lets id 5 through.
    if (static_cast<WORD>(f) == id) return true;
  }
  return false;
}

CPropertyStore::CPropertyStore(LPCSTR rootPath) {
  m_keyMachine.Open(HKEY_LOCAL_MACHINE, rootPath);
  m_keyUser.Open(HKEY_CURRENT_USER, rootPath);
}

// Saving has to come first, and the properties go before the key cache, because they hold plain
// pointers to the keys.
CPropertyStore::~CPropertyStore() {
  SaveAll();
  m_callbacks.clear();
  m_properties.clear();
  m_keyCache.clear();
}

// Properties with the same hive and path share one key object. A scope outside the four stored
// ones gives null, which makes the property volatile.
CRegistryKey* CPropertyStore::GetKey(LPCSTR keyPath, int scope) {
  HKEY hive = nullptr;
  const char* prefix = nullptr;
  CRegistryKey* root = nullptr;
  if (scope == kScopeUser || scope == kScopeUserReadOnly) {
    hive = HKEY_CURRENT_USER;
    prefix = "HKCU\\";
    root = &m_keyUser;
  } else if (scope == kScopeMachine || scope == kScopeMachineReadOnly) {
    hive = HKEY_LOCAL_MACHINE;
    prefix = "HKLM\\";
    root = &m_keyMachine;
  } else {
    return nullptr;
  }
  if (!keyPath) return root;
  // The hive is part of the cache name, so the same path under HKCU and HKLM gets two entries. The
  // name is compared exactly, including letter case.
  std::string name = std::string(prefix) + keyPath;
  auto it = m_keyCache.find(name);
  if (it != m_keyCache.end()) return it->second.get();
  auto key = std::make_unique<CRegistryKey>(hive, keyPath);
  // The map may rehash as it grows, but the key objects stay where they are, so pointers held by
  // properties remain valid.
  return m_keyCache.emplace(std::move(name), std::move(key)).first->second.get();
}

CProperty* CPropertyStore::Find(WORD id) const {
  auto it = m_properties.find(id);
  return it == m_properties.end() ? nullptr : it->second.get();
}

BOOL CPropertyStore::Declare(std::unique_ptr<CProperty> prop) {
  // Setting the default marked the property dirty; loading clears that again, so declaring alone
  // causes no write.
  prop->Load();
  m_properties.emplace(prop->GetId(), std::move(prop));
  return TRUE;
}

BOOL CPropertyStore::CreateInt(WORD id, int defaultValue, int scope, LPCSTR valueName, LPCSTR keyPath) {
  if (Find(id)) return FALSE;
  // The volatile scope also counts as read-only here, which has no effect because it has no key to
  // write to.
  BOOL readOnly = scope != kScopeUser && scope != kScopeMachine;
  auto prop = std::make_unique<CProperty>(id, CProperty::kInteger, GetKey(keyPath, scope), valueName, readOnly);
  prop->SetInt(defaultValue);
  return Declare(std::move(prop));
}

BOOL CPropertyStore::CreateString(WORD id, LPCSTR defaultText, int scope, LPCSTR valueName, LPCSTR keyPath) {
  if (Find(id)) return FALSE;
  auto prop = std::make_unique<CProperty>(id, CProperty::kString, GetKey(keyPath, scope), valueName, FALSE);
  prop->SetString(defaultText);
  return Declare(std::move(prop));
}

BOOL CPropertyStore::CreateBinary(WORD id, const void* data, DWORD size, int scope, LPCSTR valueName, LPCSTR keyPath) {
  if (Find(id)) return FALSE;
  auto prop = std::make_unique<CProperty>(id, CProperty::kBinary, GetKey(keyPath, scope), valueName, FALSE);
  prop->SetBinary(data, size);
  return Declare(std::move(prop));
}

int CPropertyStore::GetInt(WORD id) const {
  const CProperty* p = Find(id);
  return p ? p->GetInt() : -1;
}

LPCSTR CPropertyStore::GetString(WORD id) const {
  const CProperty* p = Find(id);
  if (!p) return nullptr;
  return p->GetType() == CProperty::kString ? static_cast<LPCSTR>(p->GetString()) : "";
}

BOOL CPropertyStore::GetBinary(WORD id, const BYTE** data, DWORD* size) const {
  const CProperty* p = Find(id);
  if (!p) return FALSE;
  const std::vector<BYTE>& bin = p->GetBinary();
  // An empty value gives a null pointer and size 0, as does a property of another type; the call
  // still succeeds. Either output may be left out by passing null.
  if (data) *data = bin.empty() ? nullptr : bin.data();
  if (size) *size = static_cast<DWORD>(bin.size());
  return TRUE;
}

BOOL CPropertyStore::NotifyOrRestore(void* sender, const CProperty& prop, bool changed,
                                     const std::function<void()>& restore) {
  // A changed value that is vetoed raises the change count twice, from 1 to 3 for example, once
  // for the set and once for the restoring. The answer to the second notification is ignored, so
  // restoring cannot be vetoed.
  const int result = Notify(sender, prop, changed);
  if (result != 0) return result;
  restore();
  Notify(sender, prop, changed);
  return FALSE;
}

// Setting an equal value does not make the property dirty, but observers not limited to changes
// are still called. The property pointer stays valid across the callbacks, since properties are
// removed only when the store is destroyed.
BOOL CPropertyStore::SetInt(void* sender, WORD id, int value) {
  CProperty* p = Find(id);
  if (!p) return FALSE;
  const int old = p->GetInt();
  const bool changed = value != old;
  if (changed && !p->SetInt(value)) return FALSE;
  return NotifyOrRestore(sender, *p, changed, [&] { p->SetInt(old); });
}

BOOL CPropertyStore::SetString(void* sender, WORD id, LPCSTR text) {
  CProperty* p = Find(id);
  if (!p) return FALSE;
  // This has to be a copy: the property's own string is overwritten below, and a veto needs the
  // old text.
  const CString old = p->GetString();
  const bool changed = !(old == (text ? text : ""));
  if (changed && !p->SetString(text)) return FALSE;
  return NotifyOrRestore(sender, *p, changed, [&] { p->SetString(old); });
}

BOOL CPropertyStore::SetBinary(void* sender, WORD id, const void* data, DWORD size) {
  CProperty* p = Find(id);
  if (!p || p->GetType() != CProperty::kBinary) return FALSE;
  const std::vector<BYTE> old = p->GetBinary();
  // No comparison is made, so even equal bytes mark the property dirty and reach the observers
  // that want only changes.
  p->SetBinary(data, size);
  return NotifyOrRestore(sender, *p, true, [&] { p->SetBinary(old.data(), static_cast<DWORD>(old.size())); });
}

CPropertyCallback* CPropertyStore::FindCallback(void* owner) const {
  for (const auto& cb : m_callbacks) {
    // Registrations marked as removed are passed over, so an owner can remove its own and add a
    // new one within the same notification.
    if (!cb->m_bRemoved && cb->m_pOwner == owner) return cb.get();
  }
  return nullptr;
}

BOOL CPropertyStore::AddCallback(void* owner, PROPERTYCALLBACK fn, void* context, BOOL onlyOnChange) {
  if (FindCallback(owner)) return FALSE;
  m_callbacks.push_back(std::make_unique<CPropertyCallback>(owner, fn, context, onlyOnChange));
  return TRUE;
}

BOOL CPropertyStore::RemoveCallback(void* owner) {
  CPropertyCallback* cb = FindCallback(owner);
  if (!cb) return FALSE;
  cb->m_bRemoved = true;
  m_bRemovalPending = true;
  // While a notification walks the list, entries stay in place; the outermost walk purges them.
  if (m_nNotifyDepth == 0) PurgeRemovedCallbacks();
  return TRUE;
}

void CPropertyStore::PurgeRemovedCallbacks() {
  std::erase_if(m_callbacks, [](const std::unique_ptr<CPropertyCallback>& cb) { return cb->m_bRemoved; });
  m_bRemovalPending = false;
}

BOOL CPropertyStore::SetFilter(void* owner, int first, std::initializer_list<int> more) {
  CPropertyCallback* cb = FindCallback(owner);
  if (!cb) return FALSE;
  // The new filter replaces the old one. A first id of 7 followed by 9, 0 and 12 keeps 7 and 9,
  // because the 0 ends the list.
  cb->m_filter.clear();
  cb->m_filter.push_back(static_cast<DWORD>(first));
  for (int id : more) {
    if (static_cast<WORD>(id) == 0) break;
    cb->m_filter.push_back(static_cast<WORD>(id));
  }
  return TRUE;
}

int CPropertyStore::Notify(void* sender, const CProperty& prop, bool changed) {
  int result = 1;
  const WORD id = prop.GetId();
  // Walk by index over the registrations present at the start: ones added meanwhile wait for the next
  // notification, removed ones are marked and skipped, and nothing is erased until the outermost walk ends.
  const size_t count = m_callbacks.size();
  ++m_nNotifyDepth;
  for (size_t i = 0; i < count; ++i) {
    // A callback that adds a registration may move the vector's storage, but the object itself
    // does not move, so this pointer holds through the call.
    CPropertyCallback* cb = m_callbacks[i].get();
    if (!cb->m_pfn || !cb->Wants(id, changed)) continue;
    // A veto does not cut the walk short: the remaining observers are still called, and one zero
    // is enough to make the result 0.
    if (cb->m_pfn(sender, id, cb->m_pContext) == 0) result = 0;
  }
  // When an observer sets another property the depth goes from 1 to 2 and back to 1, where nothing
  // is purged; the outer walk reaches 0 and purges. The change count rises after the calls, so
  // observers still see the earlier count.
  if (--m_nNotifyDepth == 0 && m_bRemovalPending) PurgeRemovedCallbacks();
  if (changed) ++m_nChangeCount;
  return result;
}

BOOL CPropertyStore::LoadAll() {
  // Observers may declare properties while they are notified; walk a snapshot so the map can grow.
  std::vector<CProperty*> props;
  props.reserve(m_properties.size());
  for (const auto& entry : m_properties) props.push_back(entry.second.get());
  for (CProperty* p : props) {
    bool changed = p->Load();
    // The result is not used, so an observer cannot veto a reloaded value. Properties declared
    // during the walk were loaded when declared and are not notified here.
    Notify(nullptr, *p, changed);
  }
  return TRUE;
}

BOOL CPropertyStore::SaveAll() {
  // A failed write does not show in the result of SaveAll; the property just stays dirty.
  for (const auto& entry : m_properties) entry.second->Save();
  return TRUE;
}
