// zqv.dll loaded for real, its exports bound through the binding's list, and one "Local" instance.
#pragma once

#include <gtest/gtest.h>

#include "callcontrol/backendapi.h"
#include "kernel/drivemap.h"
#include "modules/modules.h"

namespace zqvtest {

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
