// The resource compiler: a script in the .rc dialect becomes the resources of a container.
//
// Statements: LANGUAGE; STRINGTABLE (strings go into blocks of 16); DIALOG and DIALOGEX (the standard
// and the extended Win32 template layouts, controls by class name or predefined atom); MENU (the Win32
// menu template: POPUP, MENUITEM, SEPARATOR and their flags); BITMAP (a BMP file without its file
// header), CURSOR and ICON (the file's bytes); RCDATA and custom types (a file or inline data).
// Names that are not macros name resources by text, as with the resource compiler of the platform.
//
// The compiler also lists what it made (ListIds), for the build check of the ids the code uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rclexer.h"
#include "resources/container.h"

namespace qz::rc {

inline constexpr uint16_t kDefaultLanguage = 0x0409;
inline constexpr size_t kMaxResourceBytes = 16u * 1024 * 1024;

struct Compiled {
  res::ResourceId type;
  res::ResourceId name;
  uint16_t language = kDefaultLanguage;
  std::vector<uint8_t> data;
  std::string file;
  int line = 0;
};

struct CompiledModule {
  std::vector<Compiled> resources;
  // Every string id; every (dialog, control id) and (menu, command id) pair, for the id listing.
  std::vector<uint16_t> strings;
  std::vector<std::pair<res::ResourceId, uint32_t>> controls;
  std::vector<std::pair<res::ResourceId, uint32_t>> commands;
  // Object-like macros that are one number, by name (from the script and its headers).
  std::vector<std::pair<std::string, uint32_t>> numbers;
};

// Compiles the script `mainFile`, reading it, its includes and the files it references through
// `loader`. Throws Error ("file:line: message") on the first fault.
CompiledModule Compile(const std::string& mainFile, const FileLoader& loader);

// The container of a compiled module.
std::vector<uint8_t> BuildContainer(const CompiledModule& module);

// One line per item: "res TYPE NAME", "string ID", "control DIALOG ID", "command MENU ID", and
// "define NAME VALUE"; an id is its number, a name is written "name:TEXT".
std::string ListIds(const CompiledModule& module);

// A loader over the file system: names relative to the including file's folder, then the search
// folders in order.
FileLoader FileSystemLoader(std::vector<std::string> searchDirs);

}  // namespace qz::rc
