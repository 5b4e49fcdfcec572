// The shell store's vocabulary: every shell property with its id, value name, type, scope, key and
// default, and the routine that declares them on a store. Other components address these values by id.
#pragma once

#include <memory>
#include <span>

#include "base/wintypes.h"
#include "framework/cstring.h"

class CPropertyStore;

// Root of the shell store in both hives.
inline constexpr char kShellStoreRoot[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";
// The program's own key, where the installer records "InstallDirectory".
inline constexpr char kProgramKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X";
// HKLM key the outside set-up wizard writes.
inline constexpr char kWizardKey[] = "Software\\Velor\\A/V Configuration Wizard";

enum class ShellValueType : BYTE { kInteger, kString };
enum class ShellKey : BYTE { kRoot, kWizard };

// Where a property's default comes from when it is not the row's own constant.
enum class ShellDefault : BYTE {
  kFixed,                   // intDefault / textDefault
  kCopy,                    // the current value of property `source`
  kInstallDirectory,        // the installer's value, one trailing backslash removed
  kVideoHidden,             // 1 when IgnoreVideoAPI is 0, else 0
  kCountryName,             // UserCountry, or the telephony location's country when that is empty
  kCityName,                // UserCity, or the telephony location's country when that is empty
  kHelpPath,                // InstallDirectory + "\qz30.hlp"
  kH323HelpPath,            // InstallDirectory + "\qz31h323.hlp"
  kInternetConnectionType,  // 0 when dial-up networking is usable, else 2
  kSystemInternetState,     // 1 when the machine has a local IP address
  kLumaro,
  kLxq,
  kProcessorName,
};

struct ShellPropertyRow {
  WORD id;
  const char* valueName;  // null: never stored
  ShellValueType type;
  int scope;
  ShellKey key;
  int intDefault;
  const char* textDefault;
  ShellDefault from;
  WORD source;  // for kCopy
};

// What the defaults depend on at declaration time; start-up gathers it.
struct ShellCatalogueContext {
  int startMode = 0;             // 1: "/324", 2: "/323", else normal
  CString locationCountryName;   // country name of the current telephony location
  bool dialUpUsable = false;     // dial-up installed, an adapter, and at least one phone-book entry
  bool hasLocalAddress = false;  // a non-empty local IP address
  BOOL lumaro = FALSE;
  BOOL lxq = FALSE;
  CString processorName;  // the resource module's processor text
};

// The shell's own rows, in declaration order within each of two passes (see DeclareShellProperties).
std::span<const ShellPropertyRow> ShellPropertyRows();
// The options' rows (all integers).
std::span<const ShellPropertyRow> OptionPropertyRows();

// Declares every shell property on `store` and finally the options' properties. Rows whose default
// is taken from another property are declared after every other row, so their sources are loaded.
void DeclareShellProperties(CPropertyStore& store, const ShellCatalogueContext& context);
// Declares the options' properties.
void RegisterOptionProperties(CPropertyStore& store);
// A new shell store under kShellStoreRoot with the whole catalogue declared and loaded.
std::unique_ptr<CPropertyStore> CreateShellProperties(const ShellCatalogueContext& context);
