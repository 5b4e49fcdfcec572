// The process's table of loaded modules, shared by the module, resource and version functions.
// Internal to the platform.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/wintypes.h"
#include "modules/modules.h"
#include "resources/container.h"

struct link_map;

namespace qz {

enum class ModuleKind { Program, Builtin, Shared, Data };

class Module : public HandleObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::Module; }

  ModuleKind kind = ModuleKind::Data;
  std::string hostPath;     // empty for built-ins
  std::string windowsPath;  // what GetModuleFileName reports
  std::string builtinKey;   // folded name of a built-in
  void* dl = nullptr;       // dlopen handle of a shared object
  link_map* map = nullptr;  // its link map: tells its own symbols from its dependencies'
  std::vector<BuiltinExport> exports;
  int loads = 0;
  uint32_t token = 0;

  // The module's resource container (null when it has none). ELF files are read on first use.
  std::shared_ptr<const res::ResourceContainer> Resources();
  void SetResources(std::shared_ptr<const res::ResourceContainer> container);
  // A resource handle (HRSRC token) for an entry; one token per entry, freed when the module unloads.
  uint32_t ResourceToken(int entry);
  void ReleaseResourceTokens();

 private:
  bool resourcesRead_ = false;
  std::shared_ptr<const res::ResourceContainer> resources_;
  std::map<int, uint32_t> resourceTokens_;
};

// What an HRSRC (and the HGLOBAL LoadResource gives for it) names.
class ResourceRef : public HandleObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::Other; }
  std::weak_ptr<Module> module;
  std::shared_ptr<const res::ResourceContainer> container;
  int entry = -1;
};

// Guards the table and every module's resource state; recursive, since a module's initialisers may
// load further modules.
std::recursive_mutex& ModuleTableMutex();

// The shared objects LoadLibrary holds now: host path, handle and load count (for the process's module
// list).
struct LoadedObject {
  std::string hostPath;
  HMODULE handle;
  int loads;
};
std::vector<LoadedObject> LoadedObjects();

// The module an HMODULE names; null names the program. Null result for a stale or foreign handle.
std::shared_ptr<Module> ModuleOf(HMODULE handle);
std::shared_ptr<ResourceRef> ResourceRefOf(const void* handle);

// Where a module file of this name would be loaded from: a path is mapped, a bare name is looked for in
// the program folder, then the system folder. Nullopt when nothing is there.
std::optional<std::string> FindModuleFile(const std::string& name);
// The resource container a registered built-in carries (null when none or unknown).
std::shared_ptr<const res::ResourceContainer> BuiltinResources(const std::string& name);
// Reads a file's resource container: a container file itself, or an ELF file's ".qzrsrc" section.
// Null with a reason when the file has none or it does not parse.
std::shared_ptr<const res::ResourceContainer> ReadFileResources(const std::string& hostPath, std::string* error);

}  // namespace qz
