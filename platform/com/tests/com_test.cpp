// COM: the identifiers against their text forms, initialisation and object creation, the device
// enumerator's monikers and property bags, BSTR bounds, and reference counts that balance.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "com/com.h"
#include "com/devenum.h"
#include "com/oleauto.h"
#include "com/videodevices.h"
#include "registry/registry.h"

namespace {

TEST(Com, IdentifiersMatchTheirTextForms) {
  struct Row {
    const GUID* id;
    const char* text;
  };
  // The comparison is exact, so the braces and the upper-case hex digits are part of what is
  // expected.
  const Row rows[] = {
      {&IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
      {&IID_IEnumMoniker, "{00000102-0000-0000-C000-000000000046}"},
      {&IID_IMoniker, "{0000000F-0000-0000-C000-000000000046}"},
      {&IID_IPropertyBag, "{55272A00-42CB-11CE-8135-00AA004BB851}"},
      {&CLSID_SystemDeviceEnum, "{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}"},
      {&IID_ICreateDevEnum, "{29840822-5B84-11D0-BD3B-00A0C911CE86}"},
      {&CLSID_VideoInputDeviceCategory, "{860BB310-5D01-11D0-BD3B-00A0C911CE86}"},
  };
  for (const Row& r : rows) EXPECT_EQ(qz::GuidToString(*r.id), r.text);
}

TEST(Com, CreationNeedsAnInitialisedThreadAndAKnownClass) {
  const int64_t before = qz::com::LiveObjectCount();
  // Starts as a non-null junk value, so the null check below shows that a failed creation clears
  // the caller's pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, &out),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // A repeated initialisation answers S_FALSE but still counts, which is why two CoUninitialize
  // calls follow at the end.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  struct Case {
    const CLSID* clsid;
    bool outer;
    DWORD context;
    const IID* iid;
    HRESULT result;
  };
  // Lends only its address, as a non-null outer pointer. There is no real object behind it, so
  // creation has to refuse aggregation without calling through it.
  ICreateDevEnum* someObject = nullptr;
  const Case cases[] = {
      {&CLSID_SystemDeviceEnum, false, CLSCTX_INPROC_SERVER, &IID_ICreateDevEnum, S_OK},
      {&CLSID_SystemDeviceEnum, false, CLSCTX_ALL, &IID_IUnknown, S_OK},
      {&CLSID_SystemDeviceEnum, false, CLSCTX_INPROC_SERVER, &IID_IPropertyBag, E_NOINTERFACE},
      {&CLSID_SystemDeviceEnum, false, CLSCTX_LOCAL_SERVER, &IID_ICreateDevEnum, REGDB_E_CLASSNOTREG},
      {&CLSID_SystemDeviceEnum, true, CLSCTX_INPROC_SERVER, &IID_ICreateDevEnum, CLASS_E_NOAGGREGATION},
      {&CLSID_VideoInputDeviceCategory, false, CLSCTX_INPROC_SERVER, &IID_IUnknown, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(*c.clsid, c.outer ? reinterpret_cast<IUnknown*>(&someObject) : nullptr, c.context,
                               *c.iid, &object),
              c.result);
    // The pointer is set exactly when the call succeeds; each object made is released at once so
    // that the final count balances.
    EXPECT_EQ(object != nullptr, c.result == S_OK);
    if (object != nullptr) static_cast<IUnknown*>(object)->Release();
  }
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
  CoUninitialize();
  CoUninitialize();
  // After the second CoUninitialize the thread is back to its first state and creation is refused
  // again.
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_IUnknown, &out), CO_E_NOTINITIALIZED);
  EXPECT_EQ(qz::com::LiveObjectCount(), before);
}

// Writes one device key under HKEY_LOCAL_MACHINE; a null path leaves the DevicePath value out
// altogether. The sizes include the terminating zero, as REG_SZ data does. A failed ASSERT here
// returns from this helper only, and the calling test goes on.
void AddDevice(const char* sub, const char* friendly, const char* path) {
  HKEY key = nullptr;
  std::string name = std::string(qz::com::kVideoInputKey) + "\\" + sub;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(friendly),
                 static_cast<DWORD>(strlen(friendly) + 1));
  if (path != nullptr) {
    RegSetValueExA(key, "DevicePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                   static_cast<DWORD>(strlen(path) + 1));
  }
  RegCloseKey(key);
}

// Takes the length from the BSTR itself, so an embedded zero would not cut the text. The variant
// must hold a BSTR.
std::u16string Text(const VARIANT& v) { return std::u16string(v.bstrVal, SysStringLen(v.bstrVal)); }

TEST(Com, DeviceEnumeratorListsVideoInputDevicesWithTheirProperties) {
  // Both counts are taken before anything is created and compared after the last release, so a
  // leaked object or string fails the test.
  const int64_t objects = qz::com::LiveObjectCount();
  const int64_t bstrs = qz::com::LiveBstrCount();
  AddDevice("0000", "Synthetic Camera", "synthetic:0");
  AddDevice("0001", "Caf\xe9 camera", nullptr);  // no device path
  AddDevice("0002", std::string(100, 'x').c_str(), "long");
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ICreateDevEnum* devEnum = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                             reinterpret_cast<void**>(&devEnum)),
            S_OK);
  // S_FALSE is a success code, so a caller that tests only for failure relies on the pointer
  // having been cleared; the junk value shows that it was.
  IEnumMoniker* none = reinterpret_cast<IEnumMoniker*>(1);
  EXPECT_EQ(devEnum->CreateClassEnumerator(IID_IUnknown, &none, 0), S_FALSE);  // not a category
  EXPECT_EQ(none, nullptr);
  IEnumMoniker* monikers = nullptr;
  ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0), S_OK);

  struct Want {
    std::u16string friendly;
    std::u16string path;  // empty: none
  };
  // In the order of the subkeys 0000, 0001 and 0002. The byte 0xE9 comes back as U+00E9, and the
  // name of 100 characters is cut to 79.
  const Want wants[] = {
      {u"Synthetic Camera", u"synthetic:0"}, {u"Caf\u00e9 camera", u""}, {std::u16string(79, u'x'), u"long"}};
  for (const Want& w : wants) {
    IMoniker* moniker = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(monikers->Next(1, &moniker, &fetched), S_OK);
    ASSERT_EQ(fetched, 1u);
    IPropertyBag* bag = nullptr;
    EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IMoniker, reinterpret_cast<void**>(&bag)), E_NOINTERFACE);
    ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(bag->Read(u"FriendlyName", &v, nullptr), S_OK);
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(Text(v), w.friendly);
    // Frees the string, which the BSTR count needs, and resets the type to VT_EMPTY for the next
    // Read.
    VariantClear(&v);
    EXPECT_EQ(bag->Read(u"DevicePath", &v, nullptr), w.path.empty() ? E_INVALIDARG : S_OK);
    if (!w.path.empty()) {
      EXPECT_EQ(Text(v), w.path);
    }
    VariantClear(&v);
    EXPECT_EQ(bag->Read(u"Other", &v, nullptr), E_INVALIDARG);
    // The type on entry counts as a request: a string property is refused to a caller asking for
    // VT_I4.
    v.vt = VT_I4;
    EXPECT_EQ(bag->Read(u"FriendlyName", &v, nullptr), E_INVALIDARG);
    // Init is enough here, since a VT_I4 variant owns nothing to free.
    VariantInit(&v);
    EXPECT_EQ(bag->Write(u"FriendlyName", &v), E_ACCESSDENIED);
    bag->Release();
    moniker->Release();
  }
  // Walking again: Reset, Skip and Clone keep their own places.
  EXPECT_EQ(monikers->Reset(), S_OK);
  // Leaves the place at the third device, and the clone starts from there. With three devices in
  // all, Next(2) fetches one and answers S_FALSE; a fourth would fill the batch and give S_OK.
  EXPECT_EQ(monikers->Skip(2), S_OK);
  IEnumMoniker* clone = nullptr;
  ASSERT_EQ(monikers->Clone(&clone), S_OK);
  IMoniker* batch[2] = {};
  ULONG fetched = 0;
  ASSERT_EQ(clone->Next(2, batch, &fetched), qz::com::VideoInputDevices().size() > 3 ? S_OK : S_FALSE);
  // Only the first `fetched` entries hold a reference; the rest of the batch may still be null.
  for (ULONG i = 0; i < fetched; ++i) batch[i]->Release();
  clone->Release();
  monikers->Release();
  devEnum->Release();
  CoUninitialize();
  EXPECT_EQ(qz::com::LiveObjectCount(), objects);
  EXPECT_EQ(qz::com::LiveBstrCount(), bstrs);
}

TEST(Com, BstrLengthsAreBounded) {
  const int64_t live = qz::com::LiveBstrCount();
  BSTR a = SysAllocString(u"abc");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SysStringLen(a), 3u);
  // The terminator lies just past the counted length of 3.
  EXPECT_EQ(a[3], 0);
  // Without a source the block still has its counted length, and its first character is expected
  // to be zero.
  BSTR zeros = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringLen(zeros), 4u);
  EXPECT_EQ(zeros[0], 0);
  // The source is far shorter than the count, so the limit has to be checked before any copying.
  EXPECT_EQ(SysAllocStringLen(u"", kMaxBstrChars + 1), nullptr);
  // One character over the limit, this time with the length found from the terminator.
  std::u16string huge(kMaxBstrChars + 1, u'a');
  EXPECT_EQ(SysAllocString(huge.c_str()), nullptr);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = zeros;
  // The variant owned `zeros`, so from here it must not be freed again; only `a` is left to free.
  EXPECT_EQ(VariantClear(&v), S_OK);  // frees it
  EXPECT_EQ(v.vt, VT_EMPTY);
  SysFreeString(a);
  SysFreeString(nullptr);
  EXPECT_EQ(qz::com::LiveBstrCount(), live);
}

TEST(Com, CardNamesBecomeBoundedAnsiFriendlyNames) {
  unsigned char card[32];
  std::memset(card, 'c', sizeof card);  // a full card field has no terminator
  // The size alone ends the name, so all 32 characters are kept and nothing past the array may be
  // read.
  EXPECT_EQ(qz::com::CardNameToFriendlyName(card, sizeof card), std::string(32, 'c'));
  const char utf8[] = "Cam\xc3\xa9ra";
  // The size passed includes the terminator, yet the name ends before it. The two UTF-8 bytes C3
  // A9 become the single byte E9, so 7 bytes of text give 6.
  EXPECT_EQ(qz::com::CardNameToFriendlyName(reinterpret_cast<const unsigned char*>(utf8), sizeof utf8), "Cam\xe9ra");
  std::string longName(200, 'n');
  // 200 bytes go in and the result is cut to exactly the limit.
  EXPECT_EQ(
      qz::com::CardNameToFriendlyName(reinterpret_cast<const unsigned char*>(longName.data()), longName.size()).size(),
      qz::com::kMaxFriendlyNameBytes);
}

}  // namespace
