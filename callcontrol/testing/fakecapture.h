// A scripted capture driver behind the recording zqv.dll fake: capture windows are real windows of a
// test class, the capture messages answer from a small state (format, sequence set-up, capabilities),
// WM_CAP_STOP reports the end of capture through the status callback on the fakes' own thread, and
// any message can be made to fail. Every capture message is recorded.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakebackends.h"
#include "gdi/gdi.h"
#include "mm/capture.h"

namespace cfxtest {

struct AvicapCall {
  UINT message;
  uint64_t wParam;
  uint64_t lParam;
  BITMAPINFOHEADER format;  // the header given to WM_CAP_SET_VIDEOFORMAT
  std::string source;       // the bytes after the header (receive-only picture source), when set
};

class FakeCaptureDriver {
 public:
  static constexpr char kWindowClass[] = "FakeCaptureWindow";

  explicit FakeCaptureDriver(FakeBackends& fakes);
  ~FakeCaptureDriver();
  FakeCaptureDriver(const FakeCaptureDriver&) = delete;
  FakeCaptureDriver& operator=(const FakeCaptureDriver&) = delete;

  // A top-level window to parent capture windows.
  HWND MakeParent();

  // Messages answered 0 from now on.
  void Refuse(UINT message) { refused_.insert(message); }
  void Allow(UINT message) { refused_.erase(message); }
  // Whether WM_CAP_STOP reports the end of capture.
  bool stopReports = true;
  std::vector<std::string> descriptions{"Synthetic camera"};
  BITMAPINFOHEADER format{40, 176, 144, 1, 12, 0x30323449u /* I420 */, 176 * 144 * 3 / 2, 0, 0, 0, 0};
  UINT formatSize = 40;  // what WM_CAP_GET_VIDEOFORMAT(0, 0) answers
  CAPTUREPARMS parms{};
  CAPDRIVERCAPS caps{};

  std::vector<AvicapCall> Calls() const;
  std::vector<AvicapCall> CallsOf(UINT message) const;
  std::vector<UINT> Messages() const;
  void ClearCalls();
  HWND LastWindow() const;

 private:
  int64_t Answer(const FakeCall& call);

  FakeBackends& fakes_;
  mutable std::mutex mutex_;
  std::set<UINT> refused_;
  std::vector<AvicapCall> calls_;
  std::vector<HWND> windows_;
  std::vector<HWND> parents_;
  CAPSTATUSCALLBACKA status_ = nullptr;
};

}  // namespace cfxtest
