// The registry values of calls that a set-up writes: the comm module's name, the video service and its
// capability entries that the capability store reads, the program's own H.323 version, and the H.324
// settings chain with their keys and the program's version there.
// Each is written only when missing (the program itself changes several of them), and every key is
// persistent: a key the program's media layer finds missing it makes volatile, and it would be gone
// after the next boot.
#include <cstring>
#include <string>

#include "installer.h"
#include "registry/registry.h"

namespace installer {
namespace {

constexpr char kZqvKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\zqv";
constexpr char kMediaTypesKey[] = "SOFTWARE\\Velor\\QZRMS\\MEDIATYPES\\VIDEO\\H323\\VelorNetrelVideoH2631.0Src";
constexpr char kCaptableKey[] = "SOFTWARE\\Velor\\QZRMS\\Services\\VelorNetrelVideoH2631.0Src\\captable";
constexpr char kCodecsKey[] = "SOFTWARE\\Velor\\QZRMS\\CodecCapabilities\\";
constexpr char kTermcapsKey[] = "SOFTWARE\\Velor\\QZRMS\\Termcaps\\H323";
// Version 2.11: 2 in the low word, 11 in the high word.
constexpr DWORD kVelorVersion = 2 | 11u << 16;
constexpr DWORD kPictureInterval = 1;
constexpr DWORD kMaxBitrate = 3652;

struct Entry {
  const char* name;
  const char* sizeValue;
};
constexpr Entry kEntries[] = {{"H263 SQCIF", "SqcifMPI"}, {"H263 QCIF", "QcifMPI"}, {"H263 CIF", "CifMPI"}};

// A persistent key, made with every key above it that is missing.
class Key {
 public:
  Key(const std::string& path, std::vector<std::string>& errors) : path_(path), errors_(errors) {
    const LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    if (rc != ERROR_SUCCESS) Fail("cannot create", rc);
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  void DwordOnce(const char* name, DWORD value) {
    if (Missing(name))
      Check(name, RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
  }
  void TextOnce(const char* name, const std::string& text) {
    if (Missing(name)) Text(name, text);
  }
  void Text(const char* name, const std::string& text) {
    Check(name, RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>(text.size() + 1)));
  }

 private:
  bool Missing(const char* name) const {
    return key_ && RegQueryValueExA(key_, name, nullptr, nullptr, nullptr, nullptr) == ERROR_FILE_NOT_FOUND;
  }
  void Check(const char* name, LONG rc) {
    if (rc != ERROR_SUCCESS) Fail((std::string("cannot write ") + name + " in").c_str(), rc);
  }
  void Fail(const char* what, LONG rc) {
    errors_.push_back(std::string(what) + " HKLM\\" + path_ + " (error " + std::to_string(rc) + ")");
  }
  std::string path_;
  std::vector<std::string>& errors_;
  HKEY key_ = nullptr;
};

// The H.324 settings: the audio component's chain to them (its first sub-key's "dsvd" key names the
// configuration key), the settings and web settings keys, and the picture-size entries the call
// control's terminal capabilities write; and the program's video key they are read beside.
constexpr char kPurasoundModemKey[] = "SOFTWARE\\Velor\\Purasound\\Modem";
constexpr char kProgramVideoKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\video";
constexpr const char* kH324Entries[] = {"Lcl_H263SQCIF_CAP", "Lcl_H263QCIF_CAP", "Lcl_H263CIF_CAP"};

void WriteH324Registry(std::vector<std::string>& errors) {
  const std::string config = kPurasoundModemKey;
  Key(config + "\\dsvd", errors).TextOnce("Config", config);
  Key settings(config + "\\Settings\\H324", errors);
  settings.DwordOnce("Lcl_Velor_Version", kVelorVersion);
  for (const char* entry : kH324Entries) Key(config + "\\Settings\\H324\\" + entry, errors);
  Key(config + "\\Settings\\H324WEB", errors);
  Key video(kProgramVideoKey, errors);
}

}  // namespace

bool WriteCallRegistry(std::vector<std::string>& errors) {
  const size_t before = errors.size();
  Key(kZqvKey, errors).TextOnce("H.323 Comm Dll Name", "qzh323comm.dll");
  Key mediaTypes(kMediaTypesKey, errors);
  Key captable(kCaptableKey, errors);
  captable.DwordOnce("NumEntries", static_cast<DWORD>(std::size(kEntries)));
  for (size_t i = 0; i < std::size(kEntries); ++i) {
    captable.TextOnce(("Entry" + std::to_string(i)).c_str(), kEntries[i].name);
    Key entry(std::string(kCodecsKey) + kEntries[i].name, errors);
    entry.TextOnce("CapabilityType", "H263");
    entry.DwordOnce(kEntries[i].sizeValue, kPictureInterval);
    entry.DwordOnce("Frames", 0);
    entry.DwordOnce("AdvancedPrediction", 0);
    entry.DwordOnce("MaxBitrate", kMaxBitrate);
  }
  Key(kTermcapsKey, errors).DwordOnce("Lcl_Velor_Version", kVelorVersion);
  WriteH324Registry(errors);
  return errors.size() == before;
}

bool WriteDirectoryRecord(std::vector<std::string>& errors) {
  const size_t before = errors.size();
  Key area("Software\\Velor\\Configuration_Manager", errors);
  Key app("Software\\Velor\\Configuration_Manager\\App\\x-netrel", errors);
  app.TextOnce("Name", "Ombrel");
  app.TextOnce("Mime", "application/x-netrel");
  app.TextOnce("PathandExe", std::string(kInstallFolder) + "\\qz30.exe");
  app.TextOnce("FileExt", ".323");
  app.TextOnce("ProtocolId", "h323");
  app.TextOnce("ProtocolMime", "text/h323");
  app.TextOnce("ProtocolFileExt", ".323");
  app.TextOnce("UlsId", "");
  app.DwordOnce("Port", 1720);
  // The directory component, an in-process server found by its bare module name.
  Key("SOFTWARE\\Classes\\CLSID\\{A4AD47C0-20EA-11D0-8796-444553540000}\\InprocServer32", errors)
      .TextOnce("", "qzils.dll");
  return errors.size() == before;
}

bool WriteConferencingRecord(const std::string& folder, std::vector<std::string>& errors) {
  const size_t before = errors.size();
  Key program("SOFTWARE\\Microsoft\\Conferencing", errors);
  program.Text("InstallationDirectory", folder);
  program.Text("NodeControllerName", kConferencingModule);
  // The transports it comes with: the conferencing override only opens their keys, so without them a
  // telephone conference would leave the Internet transport listening beside it.
  for (const char* transport : {"TCPIP", "DIRCB", "PSTN"})
    Key(std::string("SOFTWARE\\Microsoft\\Conferencing\\Transports\\") + transport, errors);
  Key("SOFTWARE\\Classes\\CLSID\\{068B0700-718C-11D0-8B1A-00A0C91BC90E}\\InprocServer32", errors)
      .Text("", kConferencingModule);
  return errors.size() == before;
}

}  // namespace installer
