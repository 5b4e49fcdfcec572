/*
 * Scripts three exports of the fake zqv module so that they act as a capture driver: creating a
 * capture window, describing a driver and sending a capture message. The constructor installs the
 * handlers, and they capture this object, so it has to outlive the program's calls to those
 * exports. Capture messages go through Answer, which records each one, then refuses it or answers
 * it from the public state fields.
 */
#include "fakecapture.h"

#include <cstring>

#include "bindings.h"
#include "user/user.h"

namespace cfxtest {

FakeCaptureDriver::FakeCaptureDriver(FakeBackends& fakes) : fakes_(fakes) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  // Registering the same class name again fails and the result is ignored, so a later driver in
  // the process uses the class already there.
  wc.lpszClassName = kWindowClass;
  RegisterClassA(&wc);
  caps.fHasDlgVideoSource = TRUE;
  // 66667 microseconds a frame is about 15 frames a second.
  parms.dwRequestMicroSecPerFrame = 66667;
  fakes_.SetHandler(Backend::Zqv, "zqvcapCreateCaptureWindow", [this](const FakeCall& c) -> int64_t {
    // Arguments 1 to 7 are read as title, style, x, y, width, height and parent; a null title
    // becomes an empty one.
    HWND window = CreateWindowExA(0, kWindowClass, c.texts[1].value_or("").c_str(), static_cast<DWORD>(c.args[2]),
                                  static_cast<int>(c.args[3]), static_cast<int>(c.args[4]), static_cast<int>(c.args[5]),
                                  static_cast<int>(c.args[6]),
                                  reinterpret_cast<HWND>(static_cast<uintptr_t>(c.args[7])), nullptr, nullptr, nullptr);
    std::lock_guard lock(mutex_);
    windows_.push_back(window);
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(window));
  });
  fakes_.SetHandler(Backend::Zqv, "zqvcapGetDriverDescription", [this](const FakeCall& c) -> int64_t {
    // The display-only (-1) and receive-only (-2) drivers answer by their low 16 bits.
    const auto index = static_cast<size_t>(c.args[1] & 0xFFFF);
    const char* text = index == 0xFFFF ? "Display only" : index == 0xFFFE ? "Receive only" : nullptr;
    // With the single default description, index 0 is answered and index 1 returns 0 with the
    // buffer untouched.
    if (text == nullptr && index >= descriptions.size()) return 0;
    std::strncpy(c.Pointer<char>(2), text != nullptr ? text : descriptions[index].c_str(),
                 static_cast<size_t>(c.args[3]));
    return 1;
  });
  fakes_.SetHandler(Backend::Zqv, "zqvAvicap", [this](const FakeCall& c) { return Answer(c); });
}

FakeCaptureDriver::~FakeCaptureDriver() {
  // Capture windows go before their parents, because destroying a parent also destroys its
  // children. IsWindow skips those already gone.
  for (HWND w : windows_) {
    if (IsWindow(w)) DestroyWindow(w);
  }
  for (HWND w : parents_) {
    if (IsWindow(w)) DestroyWindow(w);
  }
}

HWND FakeCaptureDriver::MakeParent() {
  HWND parent =
      CreateWindowExA(0, kWindowClass, "parent", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
  parents_.push_back(parent);
  return parent;
}

int64_t FakeCaptureDriver::Answer(const FakeCall& c) {
  const auto message = static_cast<UINT>(c.args[1]);
  AvicapCall record{message, c.args[2], c.args[3], {}, {}};
  if (message == WM_CAP_SET_VIDEOFORMAT && c.args[3] != 0) {
    record.format = *c.Pointer<BITMAPINFOHEADER>(3);
    const auto size = static_cast<size_t>(c.args[2]);
    // Whatever follows the 40-byte header is kept as the source: a size of 60 gives 20 bytes.
    if (size > sizeof(BITMAPINFOHEADER)) {
      record.source.assign(c.Pointer<char>(3) + sizeof(BITMAPINFOHEADER), size - sizeof(BITMAPINFOHEADER));
    }
  }
  CAPSTATUSCALLBACKA status = nullptr;
  {
    // Recording comes before the refusal check, so refused messages also show in Calls. The status
    // callback is copied here and called after the lock is released, since it may send capture
    // messages that need this mutex.
    std::lock_guard lock(mutex_);
    calls_.push_back(record);
    if (refused_.count(message) != 0) return 0;
    status = status_;
  }
  switch (message) {
    case WM_CAP_GET_VIDEOFORMAT:
      if (c.args[3] == 0) return formatSize;
      *c.Pointer<BITMAPINFOHEADER>(3) = format;
      return 1;
    case WM_CAP_SET_VIDEOFORMAT:
      format = record.format;
      return 1;
    case WM_CAP_GET_SEQUENCE_SETUP:
      *c.Pointer<CAPTUREPARMS>(3) = parms;
      return 1;
    case WM_CAP_SET_SEQUENCE_SETUP:
      parms = *c.Pointer<CAPTUREPARMS>(3);
      return 1;
    case WM_CAP_DRIVER_GET_CAPS:
      *c.Pointer<CAPDRIVERCAPS>(3) = caps;
      return 1;
    case WM_CAP_SET_CALLBACK_STATUSA: {
      std::lock_guard lock(mutex_);
      status_ = reinterpret_cast<CAPSTATUSCALLBACKA>(static_cast<uintptr_t>(c.args[3]));
      return 1;
    }
    case WM_CAP_STOP:
      if (stopReports && status != nullptr) {
        // LastWindow takes the mutex itself. RunOnOwnThread waits, so the callback has returned
        // before WM_CAP_STOP is answered and the captured references stay valid.
        HWND window = LastWindow();
        fakes_.RunOnOwnThread([&] { status(window, IDS_CAP_END, "end"); });
      }
      return 1;
    default:
      return 1;
  }
}

std::vector<AvicapCall> FakeCaptureDriver::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<AvicapCall> FakeCaptureDriver::CallsOf(UINT message) const {
  std::vector<AvicapCall> out;
  for (const AvicapCall& c : Calls()) {
    if (c.message == message) out.push_back(c);
  }
  return out;
}

std::vector<UINT> FakeCaptureDriver::Messages() const {
  std::vector<UINT> out;
  for (const AvicapCall& c : Calls()) out.push_back(c.message);
  return out;
}

void FakeCaptureDriver::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

HWND FakeCaptureDriver::LastWindow() const {
  std::lock_guard lock(mutex_);
  return windows_.empty() ? nullptr : windows_.back();
}

}  // namespace cfxtest
