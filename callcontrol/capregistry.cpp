/*
 * Reads and writes call settings under HKEY_LOCAL_MACHINE. H.323 settings live either in the
 * termcaps key or in codec-capability entries, which are recognised by their type and by the
 * picture-size value they hold. H.324 settings live under a path that must first be looked up
 * through the Purasound keys. Questions about the remote computer go to one of these two stores,
 * chosen by a registered query function. Getters fall back to the caller's default when a value
 * cannot be read.
 */
#include "capregistry.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "base/codepage.h"
#include "cfxcodes.h"
#include "registry/registry.h"
#include "vfxregkey.h"
#include "vfxtrace.h"

namespace {

using cfx::kTraceError;
using cfx::kTraceInfo;

// Picture sizes, in the order an entry's size is looked for.
struct SizeInfo {
  const char* entryName;  // capability entry name the callers use
  const char* valueName;  // the entry's picture-size value
};
// The index in this table is the size number used throughout: TraceWriteFailure switches on it,
// and SupportH324Format pairs the first three rows with its SQCIF, QCIF and CIF bits. Reordering
// the rows means changing both.
constexpr SizeInfo kSizes[] = {
    {"Lcl_H263SQCIF_CAP", "SqcifMPI"}, {"Lcl_H263QCIF_CAP", "QcifMPI"},   {"Lcl_H263CIF_CAP", "CifMPI"},
    {"Lcl_H263CIF4_CAP", "Cif4MPI"},   {"Lcl_H263CIF16_CAP", "Cif16MPI"},
};
constexpr int kNoSize = -1;

void TraceWriteFailure(int size, LPCSTR name) {
  switch (size) {
    case 0:
      VfxTrace(kTraceInfo, "ZQV:CRegistry::PutH323Setting - Unable to write SQCif\\%s\n", name);
      break;
    case 1:
      VfxTrace(kTraceInfo, "ZQV:CRegistry::PutH323Setting - Unable to write QCif\\%s\n", name);
      break;
    case 2:
      VfxTrace(kTraceInfo, "ZQV:CRegistry::PutH323Setting - Unable to write Cif\\%s\n", name);
      break;
    case 3:
      VfxTrace(kTraceInfo, "ZQV:CRegistry::PutH323Setting - Unable to write 4Cif\\%s\n", name);
      break;
    default:
      VfxTrace(kTraceInfo, "ZQV:CRegistry::PutH323Setting - Unable to write 16Cif\\%s\n", name);
      break;
  }
}

// Null until SetCallQuery stores a function; RemoteValue then answers 0 without touching the
// registry.
std::atomic<CRegistry::CallQuery> gCallQuery{nullptr};

// Only the first three characters count, in either case. A shorter name simply fails to match, as
// substr clips to the length.
bool StartsWithRem(LPCSTR entry) {
  return entry != nullptr && qz::EqualNoCase1252(std::string_view(entry).substr(0, 3), "rem");
}

// The whole name must match, ignoring case; a null or unknown name gives kNoSize.
int SizeOfEntryName(LPCSTR entry) {
  for (int i = 0; i < 5; ++i) {
    if (entry != nullptr && qz::EqualNoCase1252(entry, kSizes[i].entryName)) {
      return i;
    }
  }
  return kNoSize;
}

// The value's type is not examined, only its size: more than four bytes makes the query fail, and
// a shorter value leaves the upper bytes zero. Bytes combine lowest first, so 01 02 00 00 reads as
// 0x0201, or 513.
std::optional<DWORD> ReadDword(HKEY key, LPCSTR name) {
  BYTE data[4] = {};
  DWORD size = sizeof data;
  if (RegQueryValueExA(key, name, nullptr, nullptr, data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return static_cast<DWORD>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24);
}

// The buffer has one byte more than the query is told about, so the text is terminated even when
// the stored string is not. The result is cut at the first null character, and a value longer than
// maxBytes, its terminator included, gives nullopt.
std::optional<std::string> ReadText(HKEY key, LPCSTR name, DWORD maxBytes) {
  std::string buffer(maxBytes + 1, '\0');
  DWORD size = maxBytes;
  if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  buffer.resize(strnlen(buffer.data(), size));
  return buffer;
}

// With no data or size pointer the query only tests that the value exists.
bool HasValue(HKEY key, LPCSTR name) {
  return RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The size of an H.263 entry: the first picture-size value it holds.
int EntrySize(HKEY entry) {
  for (int i = 0; i < 5; ++i) {
    if (HasValue(entry, kSizes[i].valueName)) {
      return i;
    }
  }
  return kNoSize;
}

// The value a setting name (after its three-character prefix) selects in an entry of this size;
// null for a name that selects nothing.
const char* SelectedValue(LPCSTR name, int size) {
  // The three prefix characters are dropped without being examined: "Tx_MPI" becomes "MPI", which
  // for size 1 selects "QcifMPI". The other names select the same value for every size. The size
  // must be a valid index into kSizes, so callers rule out kNoSize first.
  if (name == nullptr || std::string_view(name).size() < 3) {
    return nullptr;
  }
  std::string_view kind = std::string_view(name).substr(3);
  if (qz::EqualNoCase1252(kind, "MPI")) {
    return kSizes[size].valueName;
  }
  if (qz::EqualNoCase1252(kind, "PBFrames")) {
    return "Frames";
  }
  if (qz::EqualNoCase1252(kind, "AdvancedPrediction")) {
    return "AdvancedPrediction";
  }
  if (qz::EqualNoCase1252(kind, "MaxBitrate")) {
    return "MaxBitrate";
  }
  return nullptr;
}

// readFailed lets a caller tell an entry whose type cannot be read from one that has another type;
// both return false.
bool IsH263(HKEY entry, DWORD maxBytes, bool* readFailed) {
  std::optional<std::string> type = ReadText(entry, "CapabilityType", maxBytes);
  *readFailed = !type.has_value();
  return type && qz::EqualNoCase1252(*type, "H263");
}

// The HKLM path of the H.324 settings (web: the H324WEB key), or nullopt after the failure's trace.
std::optional<std::string> H324Path(LPCSTR subKey, bool web, bool put) {
  // The path is found in steps: the first subkey of the Purasound key, its dsvd subkey, then the
  // Config value there, to which the settings suffix is added. A Config of "A\B" with subKey "C"
  // gives "A\B\Settings\H324\C". The put flag affects only the wording of the traces.
  HKEY purasound = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, cfx::kPurasoundKey, 0, KEY_READ, &purasound) != ERROR_SUCCESS) {
    VfxTrace(kTraceInfo, put ? "VFX::PutH324Setting - Unable to enumerate Purasound keys\n"
                             : "VFX:CRegistry::GetH324Setting - Unable to enumerate Purasound keys\n");
    return std::nullopt;
  }
  char first[41] = {};
  DWORD chars = sizeof first;
  // Only index 0 is asked for, so further subkeys are ignored. The buffer takes names of up to 40
  // characters; a longer one fails like a missing subkey.
  LONG r = RegEnumKeyExA(purasound, 0, first, &chars, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(purasound);
  if (r != ERROR_SUCCESS) {
    VfxTrace(kTraceInfo, put ? "VFX::PutH324Setting - Unable to enumerate Purasound keys\n"
                             : "VFX:CRegistry::GetH324Setting - Unable to enumerate Purasound keys\n");
    return std::nullopt;
  }
  std::string dsvd = std::string(cfx::kPurasoundKey) + "\\" + first + "\\dsvd";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, dsvd.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    VfxTrace(kTraceInfo,
             put ? "VFX::PutH324Setting - Unable to open subkey %s\n"
                 : "VFX:CRegistry::GetH324WEBSetting - Unable to open subkey %s\n",
             first);
    return std::nullopt;
  }
  std::optional<std::string> config = ReadText(key, "Config", 150);
  RegCloseKey(key);
  if (!config) {
    VfxTrace(kTraceInfo, put ? "VFX::PutH324Setting - Unable to read config key\n"
                             : (web ? "VFX:CRegistry::GetH324WebSetting - Unable to read config key\n"
                                    : "VFX:CRegistry::GetH324Setting - Unable to read config key\n"));
    return std::nullopt;
  }
  std::string path = *config + (web ? "\\Settings\\H324WEB" : "\\Settings\\H324");
  // The web settings are a single flat key, so a subKey has no effect on them.
  if (!web && subKey != nullptr) {
    path += "\\";
    path += subKey;
  }
  return path;
}

int PutH324(LPCSTR name, LPCSTR subKey, DWORD value, bool web) {
  std::optional<std::string> path = H324Path(subKey, web, true);
  if (!path) {
    return -1;
  }
  CVfxRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, path->c_str()) != ERROR_SUCCESS || key.SetDWORD(name, value) != ERROR_SUCCESS) {
    VfxTrace(kTraceInfo, "VFX::PutH324Setting - Unable to write %s\n", name);
    return -1;
  }
  return 0;
}

// Every failure ends in the default. Path failures have been traced by H324Path, and a settings
// key that cannot be opened is not traced at all.
DWORD GetH324(LPCSTR name, LPCSTR subKey, DWORD defaultValue, bool web) {
  std::optional<std::string> path = H324Path(subKey, web, false);
  if (!path) {
    return defaultValue;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path->c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return defaultValue;
  }
  std::optional<DWORD> v = ReadDword(key, name);
  RegCloseKey(key);
  if (!v) {
    VfxTrace(kTraceInfo,
             web ? "VFX:CRegistry::GetH324WebSetting - Unable to read %s\n"
                 : "VFX:CRegistry::GetH324Setting - Unable to read %s\n",
             name);
    return defaultValue;
  }
  return *v;
}

// The query decides the store on each call: 1 reads the termcaps key, 2 the top H.324 settings
// key, and anything else gives 0. As 0 is also the default for a missing value, callers cannot
// tell "no" from "not known".
DWORD RemoteValue(LPCSTR name) {
  CRegistry::CallQuery query = gCallQuery.load();
  int side = query != nullptr ? query() : 0;
  if (side == 1) {
    return CRegistry::GetHklDwordRegSetting(cfx::kTermcapsKey, name, 0);
  }
  if (side == 2) {
    return CRegistry::GetH324Setting(name, nullptr, 0);
  }
  return 0;
}

}  // namespace

int CRegistry::PutH323Setting(LPCSTR name, LPCSTR entry, DWORD value) {
  // Settings without an entry, and those of a "rem" entry, belong to the one termcaps key; the
  // entry name itself is not used in the path.
  if (entry == nullptr || StartsWithRem(entry)) {
    CVfxRegKey termcaps;
    if (termcaps.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\QZRMS\\termcaps\\h323") != ERROR_SUCCESS ||
        termcaps.SetDWORD(name, value) != ERROR_SUCCESS) {
      VfxTrace(kTraceInfo, "ZQV:CRegistry::PutH323Setting - Unable to write termcaps\\%s\n", name);
      return ZQV_ERR_REG_WRITE;
    }
    return 0;
  }
  CVfxRegKey codecs;
  if (codecs.Create(HKEY_LOCAL_MACHINE, cfx::kCodecCapabilitiesKey) != ERROR_SUCCESS) {
    return ZQV_ERR_REG_WRITE;
  }
  int wanted = SizeOfEntryName(entry);
  // The scan goes on after a match, so every H.263 entry of the wanted size receives the value.
  // Finding no match, or a setting name that selects nothing, still returns 0.
  for (DWORD index = 0;; ++index) {
    char sub[261] = {};
    // The call replaces chars with the length of the name it found, so the full buffer size must
    // be set again on each round.
    DWORD chars = sizeof sub;
    if (RegEnumKeyExA(codecs.GetHandle(), index, sub, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    HKEY e = nullptr;
    if (RegOpenKeyExA(codecs.GetHandle(), sub, 0, KEY_ALL_ACCESS, &e) != ERROR_SUCCESS) {
      continue;
    }
    bool readFailed = false;
    bool h263 = IsH263(e, 260, &readFailed);
    // An unreadable type ends the whole operation, while an entry that cannot be opened is only
    // skipped. Entries written in earlier rounds keep their new value. Each exit from here on has
    // to close the entry's key itself.
    if (readFailed) {
      RegCloseKey(e);
      VfxTrace(kTraceInfo, "ZQV:CRegistry::PutH323Setting - Unable to read CapabilityType\n");
      return ZQV_ERR_REG_WRITE;
    }
    if (!h263) {
      RegCloseKey(e);
      continue;
    }
    int size = EntrySize(e);
    if (size == kNoSize) {
      RegCloseKey(e);
      VfxTrace(kTraceInfo, "ZQV:CRegistry::PutH323Setting - Unable to read size\n");
      return ZQV_ERR_REG_WRITE;
    }
    // A size of kNoSize has already returned above, so an unknown entry name, for which wanted is
    // kNoSize, can never match here and SelectedValue gets a valid index.
    const char* target = size == wanted ? SelectedValue(name, size) : nullptr;
    if (target != nullptr) {
      LONG r = RegSetValueExA(e, target, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
      if (r != ERROR_SUCCESS) {
        RegCloseKey(e);
        TraceWriteFailure(size, name);
        return ZQV_ERR_REG_WRITE;
      }
    }
    RegCloseKey(e);
  }
  return 0;
}

DWORD CRegistry::GetH323Setting(LPCSTR name, LPCSTR entry, DWORD defaultValue) {
  // An entry name that is present here becomes a subkey of the termcaps key, so "Rem_X" is read
  // from termcaps\Rem_X; a null or empty name reads the termcaps key itself.
  if (entry == nullptr || *entry == '\0' || StartsWithRem(entry)) {
    std::string path = cfx::kTermcapsKey;
    if (entry != nullptr && *entry != '\0') {
      path += "\\";
      path += entry;
    }
    HKEY key = nullptr;
    std::optional<DWORD> v;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      v = ReadDword(key, name);
      RegCloseKey(key);
    }
    if (!v) {
      VfxTrace(kTraceInfo, "ZQV:CRegistry::GetH323Setting - Unable to read %s\n", name);
      return defaultValue;
    }
    return *v;
  }
  CVfxRegKey codecs;
  if (codecs.Create(HKEY_LOCAL_MACHINE, cfx::kCodecCapabilitiesKey) != ERROR_SUCCESS) {
    VfxTrace(kTraceError, "ZQV:CRegistry::DisableH323Format - Unable to open codec capabilities\n");
    return defaultValue;
  }
  CVfxRegKey captable;
  if (captable.Create(HKEY_LOCAL_MACHINE, cfx::kCaptableKey) != ERROR_SUCCESS) {
    VfxTrace(kTraceError,
             "ZQV:CRegistry::DisableH323Format - Unable to open captable for VelorNetrelVideoH2631.0Src\n");
    return defaultValue;
  }
  std::optional<DWORD> count = ReadDword(captable.GetHandle(), "NumEntries");
  if (!count) {
    return defaultValue;
  }
  int wanted = SizeOfEntryName(entry);
  // The count comes from the registry, so it is capped to keep a wild value from driving a very
  // long loop.
  DWORD n = *count < cfx::kMaxCaptableEntries ? *count : cfx::kMaxCaptableEntries;
  // Unlike the writer, this search follows the captable's list, so an entry the captable does not
  // name is not consulted. The first listed entry of the right size that holds the value wins, and
  // an unknown entry name skips the loop and yields the default.
  for (DWORD i = 0; i < n && wanted != kNoSize; ++i) {
    char valueName[24];
    std::snprintf(valueName, sizeof valueName, "Entry%u", i);
    std::optional<std::string> sub = ReadText(captable.GetHandle(), valueName, 260);
    if (!sub || sub->empty()) {
      continue;
    }
    HKEY e = nullptr;
    if (RegOpenKeyExA(codecs.GetHandle(), sub->c_str(), 0, KEY_READ, &e) != ERROR_SUCCESS) {
      continue;
    }
    bool readFailed = false;
    // An entry whose type cannot be read counts as no match here, and the search moves on.
    if (IsH263(e, 260, &readFailed) && EntrySize(e) == wanted) {
      const char* target = SelectedValue(name, wanted);
      if (target != nullptr) {
        std::optional<DWORD> v = ReadDword(e, target);
        if (v) {
          RegCloseKey(e);
          return *v;
        }
        VfxTrace(kTraceInfo, "ZQV:CRegistry::GetH323Setting - Unable to read %s\n", target);
      }
    }
    RegCloseKey(e);
  }
  return defaultValue;
}

// Rebuilds the captable's list from the codec entries. A set bit in the mask keeps a size, and a
// clear one leaves it out. With kSqcif and kCif set, an entry holding SqcifMPI becomes Entry0, one
// holding only QcifMPI is passed over, and one holding CifMPI becomes Entry1, giving NumEntries 2.
void CRegistry::DisableH323Format(DWORD mask) {
  CVfxRegKey codecs;
  if (codecs.Create(HKEY_LOCAL_MACHINE, cfx::kCodecCapabilitiesKey) != ERROR_SUCCESS) {
    VfxTrace(kTraceError, "ZQV:CRegistry::DisableH323Format - Unable to open codec capabilities\n");
    return;
  }
  CVfxRegKey captable;
  if (captable.Create(HKEY_LOCAL_MACHINE, cfx::kCaptableKey) != ERROR_SUCCESS) {
    VfxTrace(kTraceError,
             "ZQV:CRegistry::DisableH323Format - Unable to open captable for VelorNetrelVideoH2631.0Src\n");
    return;
  }
  DWORD count = 0;
  for (DWORD index = 0;; ++index) {
    char sub[261] = {};
    DWORD chars = sizeof sub;
    if (RegEnumKeyExA(codecs.GetHandle(), index, sub, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    HKEY e = nullptr;
    if (RegOpenKeyExA(codecs.GetHandle(), sub, 0, KEY_READ, &e) != ERROR_SUCCESS) {
      continue;
    }
    bool readFailed = false;
    bool h263 = IsH263(e, 261, &readFailed);
    if (readFailed) {
      RegCloseKey(e);
      VfxTrace(kTraceInfo, "ZQV:CRegistry::DisableH323Format - Unable to read CapabilityType\n");
      // This leaves the loop rather than the function, so the entries listed so far still get
      // their count written below.
      break;
    }
    if (h263) {
      constexpr struct {
        DWORD bit;
        const char* value;
      } kOffered[] = {{kSqcif, "SqcifMPI"}, {kQcif, "QcifMPI"}, {kCif, "CifMPI"}};
      // The sizes are tested one by one, so an entry holding two kept sizes is listed twice. The
      // two largest sizes have no bit here and are not listed on their own account.
      for (const auto& o : kOffered) {
        if ((mask & o.bit) != 0 && HasValue(e, o.value)) {
          char valueName[24];
          std::snprintf(valueName, sizeof valueName, "Entry%u", count);
          captable.SetString(valueName, sub);
          ++count;
        }
      }
    }
    RegCloseKey(e);
  }
  // Old EntryN values past the new count are not deleted; GetH323Setting does not reach them
  // because it stops at this number. A mask of 0 therefore empties the list by writing 0.
  captable.SetDWORD("NumEntries", count);
}

void CRegistry::SupportH324Format(DWORD mask) {
  constexpr DWORD kBits[] = {kSqcif, kQcif, kCif};
  for (int i = 0; i < 3; ++i) {
    // Only sizes missing from the mask are touched: with kQcif alone, Tx_MPI becomes 0 for SQCIF
    // and CIF, and the QCIF value stays as it was. Setting a bit again later does not restore a
    // zeroed value. A failed write is traced and the remaining sizes are still handled.
    if ((mask & kBits[i]) == 0 && PutH324Setting("Tx_MPI", kSizes[i].entryName, 0) != 0) {
      VfxTrace(kTraceInfo, "ZQV:CRegistry::SupportH324Format - Unable to set TX_MPI to %d\n", 0);
    }
  }
}

int CRegistry::PutH324Setting(LPCSTR name, LPCSTR subKey, DWORD value) { return PutH324(name, subKey, value, false); }
DWORD CRegistry::GetH324Setting(LPCSTR name, LPCSTR subKey, DWORD defaultValue) {
  return GetH324(name, subKey, defaultValue, false);
}
int CRegistry::PutH324WebSetting(LPCSTR name, DWORD value) { return PutH324(name, nullptr, value, true); }
DWORD CRegistry::GetH324WebSetting(LPCSTR name, DWORD defaultValue) {
  return GetH324(name, nullptr, defaultValue, true);
}

// A key that cannot be opened gives the default silently; only a value that cannot be read is
// traced.
DWORD CRegistry::GetHklDwordRegSetting(LPCSTR path, LPCSTR name, DWORD defaultValue) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return defaultValue;
  }
  std::optional<DWORD> v = ReadDword(key, name);
  RegCloseKey(key);
  if (!v) {
    VfxTrace(kTraceInfo, "VFX:CRegistry::GetHklDwordRegSetting - Unable to read %s\n", name);
    return defaultValue;
  }
  return *v;
}

// Success is 1 and failure 0, the reverse of PutH323Setting and PutH324Setting, where 0 is
// success. The key is opened and never created, so it has to exist already.
int CRegistry::PutHklDwordRegSetting(LPCSTR path, LPCSTR name, DWORD value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return 0;  // nothing was written
  }
  LONG r = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) {
    VfxTrace(kTraceInfo, "VFX:CRegistry::PutHklDwordRegSetting - Unable to write %s\n", name);
    return 0;
  }
  return 1;
}

// The query runs on whichever thread asks about the remote side, at every lookup. Storing null
// makes the answers 0 again.
void CRegistry::SetCallQuery(CallQuery query) { gCallQuery.store(query); }
DWORD CRegistry::RemoteHasLXQ() { return RemoteValue("Rem_Cpu_LXQ"); }
DWORD CRegistry::RemoteHasSVQ() { return RemoteValue("Rem_Cpu_SVQ"); }
DWORD CRegistry::RemoteIsGenuineVelor() { return RemoteValue("Rem_Cpu_Genuine_Velor"); }
DWORD CRegistry::RemoteIsLumaro() {
  // All four values must fit, and evaluation stops at the first that does not. Each one runs the
  // query afresh, and a missing value reads as 0, which fails every test.
  return RemoteValue("Rem_Cpu_Genuine_Velor") != 0 && RemoteValue("Rem_Cpu_LXQ") != 0 &&
                 RemoteValue("Rem_Cpu_Family") == 6 && RemoteValue("Rem_Cpu_Model") == 7
             ? 1
             : 0;
}
