// The module the modules tests load: a few explicit exports, one function left hidden, and a handle
// made through the host's platform library.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/handles.h"
#include "modules/export.h"

namespace {

class SampleObject : public qz::HandleObject {
 public:
  qz::ObjectKind Kind() const override { return qz::ObjectKind::Other; }
};

// Tells the tests whether any of the module's code ran (a data load must run none).
__attribute__((constructor)) void OnLoad() { setenv("QZ_SAMPLE_CODE_RAN", "1", 1); }

}  // namespace

QZ_EXPORT int SampleAdd(int a, int b) { return a + b; }

QZ_EXPORT uint32_t SampleMakeHandle() { return qz::HandleTable::Instance().Insert(std::make_shared<SampleObject>()); }

// Not exported: compiled with hidden visibility, so GetProcAddress must not see it.
extern "C" int SampleHidden() { return 42; }

namespace {
int SampleStdcall(int a, int b) { return a * b; }
}  // namespace

// A decorated name no ELF symbol can carry, listed beside the symbols.
QZ_WIN32_EXPORTS({"_SampleStdcall@8", reinterpret_cast<void*>(&SampleStdcall)});
