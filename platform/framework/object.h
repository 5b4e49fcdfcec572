// The framework's root class and its run-time class information: every framework object can name its
// class and tell whether it is of a given class or one derived from it, and classes declared creatable
// can be made from their run-time class alone.
#pragma once

#include "base/wintypes.h"

class CObject;

// One record per class, a constant built at compile time, so run-time class queries work from static
// initialisers of other modules too.
struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;                     // 0xFFFF: the class is not serialisable
  CObject* (*m_pfnCreateObject)();    // null unless the class is dynamically creatable
  const CRuntimeClass* m_pBaseClass;  // null for CObject

  // A new object of this class, or null when it is not dynamically creatable.
  CObject* CreateObject() const;
  // True when this class is `base` or derives from it.
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
 public:
  static const CRuntimeClass classCObject;

  virtual ~CObject() = default;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  BOOL IsKindOf(const CRuntimeClass* cls) const;

  // Framework objects are not copied: they are owned by their creator and referred to by pointer.
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;

 protected:
  CObject() = default;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// In the class body (no semicolon after it): the class's record and its virtual accessor; leaves the
// access at public.
#define DECLARE_DYNAMIC(class_name)             \
 public:                                        \
  static const CRuntimeClass class##class_name; \
  const CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();

#define QZ_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, pfnNew)                                            \
  const CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), 0xFFFF, \
                                                       pfnNew, RUNTIME_CLASS(base_class_name)};                   \
  const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

// At namespace scope in the class's source file (no semicolon after it).
#define IMPLEMENT_DYNAMIC(class_name, base_class_name) QZ_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)         \
  CObject* class_name::CreateObject() { return new class_name; } \
  QZ_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, class_name::CreateObject)
