// Explicit exports of a module built with qz_add_module: modules are compiled with hidden visibility,
// so only what carries QZ_EXPORT is visible to GetProcAddress.
#pragma once

#define QZ_EXPORT extern "C" __attribute__((visibility("default")))

// Win32 export names a module cannot give as ELF symbols (a decorated stdcall name such as
// "Name@12" cannot be one), or functions it exports from elsewhere: the module lists them, each name
// with its address, in a table ended by a null name. GetProcAddress looks a name up there when the
// module's own symbols lack it, reading at most kMaxWin32Exports entries and names of at most
// kMaxWin32ExportName characters.
struct QzWin32Export {
  const char* name;
  void* address;
};
inline constexpr int kMaxWin32Exports = 4096;
inline constexpr int kMaxWin32ExportName = 255;
#define QZ_WIN32_EXPORTS_SYMBOL "qz_win32_exports"
#define QZ_WIN32_EXPORTS(...) QZ_EXPORT const QzWin32Export qz_win32_exports[] = {__VA_ARGS__, {nullptr, nullptr}}
