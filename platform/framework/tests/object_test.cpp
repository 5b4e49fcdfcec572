/*
 * Checks run-time class records on a small tree in which CCircle and CSquare both derive from
 * CShape, first asking about kinds through a CObject reference, then creating objects from the
 * records alone.
 */
#include "framework/object.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class CShape : public CObject {
  DECLARE_DYNAMIC(CShape)
};
IMPLEMENT_DYNAMIC(CShape, CObject)

class CCircle : public CShape {
  DECLARE_DYNCREATE(CCircle)
};
IMPLEMENT_DYNCREATE(CCircle, CShape)

class CSquare : public CShape {
  DECLARE_DYNAMIC(CSquare)
};
IMPLEMENT_DYNAMIC(CSquare, CShape)

TEST(RuntimeClass, AnswersKindAlongTheBaseChainOnly) {
  CCircle circle;
  const CObject& obj = circle;
  EXPECT_STREQ(obj.GetRuntimeClass()->m_lpszClassName, "CCircle");
  EXPECT_TRUE(obj.IsKindOf(RUNTIME_CLASS(CCircle)));
  EXPECT_TRUE(obj.IsKindOf(RUNTIME_CLASS(CShape)));
  EXPECT_TRUE(obj.IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(obj.IsKindOf(RUNTIME_CLASS(CSquare)));
  EXPECT_FALSE(obj.IsKindOf(nullptr));
  // Derivation runs one way: a CCircle is a CShape, but the record of CShape doesn't lead down to
  // CCircle.
  EXPECT_FALSE(RUNTIME_CLASS(CShape)->IsDerivedFrom(RUNTIME_CLASS(CCircle)));
  CSquare square;
  EXPECT_STREQ(static_cast<const CObject&>(square).GetRuntimeClass()->m_lpszClassName, "CSquare");
  EXPECT_FALSE(static_cast<const CObject&>(square).IsKindOf(RUNTIME_CLASS(CCircle)));
}

TEST(RuntimeClass, CreatesOnlyDynamicallyCreatableClasses) {
  std::unique_ptr<CObject> made(RUNTIME_CLASS(CCircle)->CreateObject());
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CCircle)));
  // CSquare is declared with DECLARE_DYNAMIC, which gives it a record but no creation function, so
  // the result is null.
  EXPECT_EQ(RUNTIME_CLASS(CSquare)->CreateObject(), nullptr);
  EXPECT_EQ(RUNTIME_CLASS(CObject)->CreateObject(), nullptr);
}

}  // namespace
