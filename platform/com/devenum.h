// The system device enumerator: the video-input category's devices as monikers, each bound to a
// read-only property bag with "FriendlyName" and "DevicePath" (BSTRs). The devices are listed by
// qz::com::VideoInputDevices (com/videodevices.h) when the category enumerator is made.
#pragma once

#include "com/com.h"
#include "com/oleauto.h"

extern const CLSID CLSID_SystemDeviceEnum;
extern const CLSID CLSID_VideoInputDeviceCategory;
extern const IID IID_ICreateDevEnum;
extern const IID IID_IEnumMoniker;
extern const IID IID_IMoniker;
extern const IID IID_IPropertyBag;

struct IBindCtx;
struct IErrorLog;

struct IPropertyBag : IUnknown {
  static const IID& kIid;
  // The named value into v (which must be empty or ask for a BSTR); E_INVALIDARG for a name the bag
  // does not hold.
  virtual HRESULT Read(LPCOLESTR name, VARIANT* v, IErrorLog* log) = 0;
  virtual HRESULT Write(LPCOLESTR name, VARIANT* v) = 0;
};

struct IMoniker : IUnknown {
  static const IID& kIid;
  // IID_IPropertyBag gives the device's properties.
  virtual HRESULT BindToStorage(IBindCtx* context, IMoniker* left, REFIID iid, void** out) = 0;
};

struct IEnumMoniker : IUnknown {
  static const IID& kIid;
  virtual HRESULT Next(ULONG count, IMoniker** out, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** out) = 0;
};

struct ICreateDevEnum : IUnknown {
  static const IID& kIid;
  // S_FALSE and null when the category has no device (or is not one the platform lists).
  virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD flags) = 0;
};

namespace qz::com {
// For CoCreateInstance: a new device enumerator answering `iid`.
HRESULT CreateSystemDeviceEnum(REFIID iid, void** out);
}  // namespace qz::com
