// The line and phone applications behind HLINEAPP and HPHONEAPP, shared by the files of the
// telephony functions.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/handles.h"
#include "tapi/tapi.h"

namespace qz::tapi {

// One line or phone application: its callback and the window of the thread that initialised it.
class Application : public HandleObject {
 public:
  Application(ObjectKind kind, LINECALLBACK callback, HWND window) : kind_(kind), callback_(callback), window_(window) {}
  ObjectKind Kind() const override { return kind_; }
  // Queues a callback for the application's thread; false when it cannot be delivered.
  bool Notify(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) const;

  // lineRegisterRequestRecipient's registration (kept; no request ever comes).
  std::mutex mutex;
  DWORD requestModes = 0;
  DWORD_PTR requestInstance = 0;

 private:
  ObjectKind kind_;
  LINECALLBACK callback_;
  HWND window_;
};

std::shared_ptr<Application> FindLineApp(HLINEAPP app);
std::shared_ptr<Application> FindPhoneApp(HPHONEAPP app);
// Lists a new line application, so setting changes reach it.
void AddLineApp(const std::shared_ptr<Application>& app);
// Every live line application of the process.
std::vector<std::shared_ptr<Application>> LineApps();

}  // namespace qz::tapi
