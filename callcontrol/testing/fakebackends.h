// Recording fakes of the six back-end modules, registered as built-in modules under the names the
// program loads. Every export the binding lists is there; each call is recorded with its arguments
// and the thread it came on; results are scripted per export (a fixed result or a handler that may
// write through the call's pointer arguments); callbacks the program registered are delivered on a
// thread of the fakes' own, as the real modules do.
//
// One FakeBackends lives at a time (the built-in table is process-wide).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backendapi.h"
#include "bindings.h"
#include "fakecall.h"
#include "modules/modules.h"

namespace cfxtest {

using cfx::Backend;

class FakeBackends {
 public:
  // The comm module's file name (the program reads it from the configuration).
  static constexpr char kCommFileName[] = "qzh323comm.dll";

  // Registers all six modules with every export, and the default behaviour: smCreate, zqvCreate,
  // KESH_Open and KESH_RegisterVoiceApp give non-null handles, H323Init gives a session, registering a
  // callback keeps it for delivery; everything else returns 0.
  FakeBackends();
  ~FakeBackends();
  FakeBackends(const FakeBackends&) = delete;
  FakeBackends& operator=(const FakeBackends&) = delete;

  static std::string FileName(Backend backend);
  // Registers the module again without the named exports (only while it is not loaded).
  bool Reinstall(Backend backend, const std::vector<std::string>& omitted);
  // Leaves the module out of the built-in table, so loading it fails.
  bool Remove(Backend backend);

  void SetResult(Backend backend, const std::string& name, int64_t result);
  void SetHandler(Backend backend, const std::string& name, FakeHandler handler);

  std::vector<FakeCall> Calls(Backend backend) const;
  std::vector<FakeCall> CallsTo(Backend backend, const std::string& name) const;
  void ClearCalls();
  qz::BuiltinModuleCounters Counters(Backend backend) const;

  // The callbacks the program registered, delivered on the fakes' own thread; each returns once the
  // callback has returned. False when nothing is registered to deliver to.
  bool DeliverAdvise(DWORD message, SMCALL call, LPARAM datum, LPARAM extra);
  bool DeliverSession(SMCALL call, DWORD message, DWORD status, DWORD_PTR v1, DWORD_PTR v2, const void* record,
                      DWORD recordSize);
  bool DeliverZqv(ZQVHANDLE instance, int code, LPARAM a, LPARAM b);
  // The program's result for the event goes to `result` when given.
  bool DeliverKesh(DWORD event, DWORD data, DWORD extra, DWORD* result = nullptr);
  // Runs any work on the fakes' own thread and waits for it.
  void RunOnOwnThread(const std::function<void()>& work);
  DWORD OwnThreadId() const;

  // Handles the default behaviour gives out.
  static SMSESSION Session();
  static ZQVHANDLE ZqvInstance(int n);  // the n-th zqvCreate of this fake, from 1
  static KESHHANDLE KeshHandle();
};

}  // namespace cfxtest
