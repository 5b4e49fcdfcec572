// Resource scripts are the build's input, but a bad one must end in an error, never a crash: the
// whole script goes through the lexer, the preprocessor and the parser; an include of "h" reads the
// script itself again, so nesting and macro redefinition are reached.
#include <cstdint>
#include <string>

#include "../compiler/rccompiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string script(reinterpret_cast<const char*>(data), size);
  qz::rc::FileLoader loader = [&script](const std::string& name, const std::string&,
                                        std::string* resolved) -> std::optional<std::string> {
    if (resolved) *resolved = name;
    if (name == "main.rc" || name == "h") return script;
    if (name == "ids.h") return std::string("#define IDS_A 5\n#define IDD_B 7\n");
    if (name == "pic.bmp")
      return std::string("BM") + std::string(12, '\0') + std::string("\x28\0\0\0", 4) + std::string(36, '\0');
    return std::nullopt;
  };
  try {
    qz::rc::CompiledModule module = qz::rc::Compile("main.rc", loader);
    qz::rc::BuildContainer(module);
    qz::rc::ListIds(module);
  } catch (const qz::rc::Error&) {
  }
  return 0;
}
