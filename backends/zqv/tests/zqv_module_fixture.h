// zqv.dll loaded for real, its exports bound through the binding's list, and one "Local" instance.
#pragma once

#include <gtest/gtest.h>

#include "callcontrol/backendapi.h"
#include "kernel/drivemap.h"
#include "kernel/files.h"
#include "kernel/profile.h"
#include "modules/modules.h"
#include "user/user.h"

namespace zqvtest {

// The synthetic camera as the system's capture driver 0.
inline void ListCamera() {
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  WritePrivateProfileStringA("drivers", "msvideo", "qzcam.drv", "C:\\WINDOWS\\SYSTEM.INI");
}

// A top-level window of a class of its own, for capture windows to live in.
inline HWND MakeParent(const char* className, DWORD style = WS_POPUP) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = className;
  RegisterClassA(&wc);
  return CreateWindowExA(0, className, "", style, 0, 0, 400, 320, nullptr, nullptr, nullptr, nullptr);
}

class ZqvModuleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(qz::ToWindowsPath(QZ_ZQV).c_str());
    ASSERT_NE(module_, nullptr);
#define QZ_BIND(name, result, params)                                              \
  api_.name = reinterpret_cast<ZqvApi::name##_fn>(GetProcAddress(module_, #name)); \
  ASSERT_NE(api_.name, nullptr) << #name;
    QZ_ZQV_REQUIRED(QZ_BIND)
#undef QZ_BIND
    instance_ = api_.zqvCreate("Velor\\Ombrel", "Local");
    ASSERT_NE(instance_, nullptr);
  }
  void TearDown() override {
    if (instance_ != nullptr) api_.zqvRelease(instance_);
    FreeLibrary(module_);
  }

  HMODULE module_ = nullptr;
  ZqvApi api_;
  ZQVHANDLE instance_ = nullptr;
};

}  // namespace zqvtest
