/*
 * Lists the video input devices through COM: SystemDeviceEnum makes a MonikerEnum over the device
 * list, Next wraps each entry in a DeviceMoniker, and BindToStorage gives a PropertyBag whose Read
 * yields the strings. Monikers and bags hold their own copy of the device data, so they stay
 * usable after the object that made them is released. The list is taken once, in
 * CreateClassEnumerator, so Reset and Clone go over the same devices.
 */
#include "com/devenum.h"

#include <string>
#include <utility>
#include <vector>

#include "base/codepage.h"
#include "com/videodevices.h"

namespace {

using qz::com::Object;
using qz::com::VideoInputDevice;

// Exact, case-sensitive match. A name shorter than want fails at its own terminator, so neither
// string is read past its end.
bool NameIs(LPCOLESTR name, const char16_t* want) {
  if (name == nullptr) return false;
  size_t i = 0;
  for (; want[i] != 0; ++i) {
    if (name[i] != want[i]) return false;
  }
  return name[i] == 0;
}

class PropertyBag : public Object<IPropertyBag> {
 public:
  explicit PropertyBag(VideoInputDevice device) : device_(std::move(device)) {}
  HRESULT Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override {
    if (v == nullptr) return E_POINTER;
    if (v->vt != VT_EMPTY && v->vt != VT_BSTR) return E_INVALIDARG;
    const std::string* text = nullptr;
    if (NameIs(name, u"FriendlyName")) text = &device_.friendlyName;
    // An empty path counts as a name the bag does not hold, so Read answers E_INVALIDARG.
    if (NameIs(name, u"DevicePath") && !device_.devicePath.empty()) text = &device_.devicePath;
    if (text == nullptr) return E_INVALIDARG;
    const std::u16string wide = qz::Cp1252ToUtf16(*text);
    BSTR b = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (b == nullptr) return E_OUTOFMEMORY;
    v->vt = VT_BSTR;
    v->bstrVal = b;
    return S_OK;
  }
  HRESULT Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

 private:
  VideoInputDevice device_;
};

class DeviceMoniker : public Object<IMoniker> {
 public:
  explicit DeviceMoniker(VideoInputDevice device) : device_(std::move(device)) {}
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IPropertyBag) return E_NOINTERFACE;
    *out = static_cast<IPropertyBag*>(new PropertyBag(device_));
    return S_OK;
  }

 private:
  VideoInputDevice device_;
};

class MonikerEnum : public Object<IEnumMoniker> {
 public:
  explicit MonikerEnum(std::vector<VideoInputDevice> devices, size_t next = 0)
      : devices_(std::move(devices)), next_(next) {}
  HRESULT Next(ULONG count, IMoniker** out, ULONG* fetched) override {
    if (out == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    // With three devices and next_ at 1, a request for 4 stores two monikers, reports 2 fetched
    // and returns S_FALSE. Each moniker's first reference is the caller's.
    for (; n < count && next_ < devices_.size(); ++n) out[n] = new DeviceMoniker(devices_[next_++]);
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const size_t left = devices_.size() - next_;
    // Compared with what is left, so next_ cannot pass the end: of 5 devices with next_ at 3,
    // Skip(4) moves to 5 and returns S_FALSE.
    next_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMoniker** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new MonikerEnum(devices_, next_);
    return S_OK;
  }

 private:
  std::vector<VideoInputDevice> devices_;
  size_t next_;
};

class SystemDeviceEnum : public Object<ICreateDevEnum> {
 public:
  HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (category != CLSID_VideoInputDeviceCategory) return S_FALSE;
    std::vector<VideoInputDevice> devices = qz::com::VideoInputDevices();
    if (devices.empty()) return S_FALSE;
    *out = new MonikerEnum(std::move(devices));
    return S_OK;
  }
};

}  // namespace

namespace qz::com {

HRESULT CreateSystemDeviceEnum(REFIID iid, void** out) {
  auto* object = new SystemDeviceEnum;
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace qz::com
