// The scripted fake TAPI32.DLL: a built-in module with every function of the telephony list
// (QZ_TAPI_FUNCTIONS), found before any file. Each call is recorded with its arguments and thread;
// results are scripted per function (a fixed result, or a handler that may write through the call's
// pointer arguments, records included). Callbacks are delivered as TAPI delivers them: through a
// "TapiDllWinClass" window of the thread that initialised the line or phone application, when that
// thread dispatches messages.
//
// Defaults: lineInitialize and phoneInitialize give an application handle, keep the callback and
// report SetDevices' counts; every other function returns 0.
//
// One FakeTapi lives at a time (the built-in table and the binding are process-wide).
#pragma once

#include <string>
#include <vector>

#include "fakecall.h"
#include "tapi/tapi.h"

namespace cfxtest {

class FakeTapi {
 public:
  FakeTapi();
  ~FakeTapi();
  FakeTapi(const FakeTapi&) = delete;
  FakeTapi& operator=(const FakeTapi&) = delete;

  // Registers the module again without the named functions.
  bool Reinstall(const std::vector<std::string>& omitted);
  // Leaves TAPI32.DLL out of the built-in table (and unbinds), so binding it fails.
  bool Remove();

  void SetResult(const std::string& name, LONG result);
  void SetHandler(const std::string& name, FakeHandler handler);
  void SetDevices(DWORD lines, DWORD phones);

  std::vector<FakeCall> Calls() const;
  std::vector<FakeCall> CallsTo(const std::string& name) const;
  // The names of the recorded calls, in order.
  std::vector<std::string> CallNames() const;
  void ClearCalls();

  // Queues a callback to the last line (phone) application initialised, for its thread's next
  // dispatch; false when none was initialised.
  bool DeliverLine(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);
  bool DeliverPhone(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);

  // The handles the default initialisers give.
  static HLINEAPP LineApp();
  static HPHONEAPP PhoneApp();
};

}  // namespace cfxtest
