// The work area and the input-method contexts: what the program asks and what it gets back.
#include <gtest/gtest.h>

#include "user/sysparams.h"
#include "user/userconst.h"

namespace {

TEST(SystemParameters, TheWorkAreaIsTheWholeScreenAndOtherActionsAreRefused) {
  // The rectangle starts with values that differ from every expected one, so the checks pass only
  // if the call wrote all four fields.
  RECT r{1, 2, 3, 4};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 1024);
  EXPECT_EQ(r.bottom, 768);
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETWORKAREA, 0, nullptr, 0));
  // The last error read next belongs to this call, the unsupported action; for the null rectangle
  // only the refusal is checked.
  EXPECT_FALSE(SystemParametersInfoA(0x0001, 0, &r, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(InputContexts, AnAssociationIsRecordedAndThePreviousOneAnswered) {
  HWND w = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(w);
  // The handle is a plain integer turned into a pointer type, so the test relies on it being
  // stored and returned as a value.
  const HIMC some = reinterpret_cast<HIMC>(uintptr_t{0x1234});
  EXPECT_EQ(ImmAssociateContext(w, nullptr), nullptr) << "no input method: none before";
  EXPECT_EQ(ImmAssociateContext(w, some), nullptr);
  EXPECT_EQ(qz::user::AssociatedInputContext(w), some);
  EXPECT_EQ(ImmAssociateContext(w, nullptr), some);
  DestroyWindow(w);
  EXPECT_EQ(ImmAssociateContext(w, some), nullptr) << "a window that is gone";
  EXPECT_EQ(qz::user::AssociatedInputContext(w), nullptr);
}

}  // namespace
