// The real update agent installed into the test's root, over the scripted HTTP server on loopback and a
// key pair made for this run: an update found, downloaded, verified and installed (through the options
// page's Check now), a cancel during the download, nothing newer, and every way a manifest, a
// signature, a package or a server can be wrong, each leaving the install folder byte for byte as it
// was and the bookkeeping untouched.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auto_update.h"
#include "call_dialogs_test_support.h"
#include "kernel/drivemap.h"
#include "options.h"
#include "registry/registry.h"
#include "scripted_server.h"
#include "shellbase/shell_ids.h"
#include "test_env.h"
#include "update_crypto.h"
#include "update_formats.h"
#include "update_pack.h"

namespace {

using namespace calltest;
using namespace shellid;
namespace fs = std::filesystem;

// SetUp fills these folders on the mapped host disk and writes the same paths to the registry, so
// the agent and the tests' own checks look at one place.
constexpr char kInstallDir[] = "C:\\Program Files\\Velor\\Ombrel";
constexpr char kAgentDir[] = "C:\\Program Files\\Velor\\AutoUpdate";
constexpr char kShellKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";
// Goes into both the manifest and RunAgent's registration, and the two must agree for an update to
// be found. It ends in the OEMCode that SetUp stores.
constexpr char kProduct[] = "VELOR_QZ_SR_330_XYZ";

// A failed ASSERT here leaves only this helper, not the calling test, which then runs on without
// the value.
void SetText(HKEY root, const char* path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}
void SetDword(HKEY root, const char* path, const char* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}
std::string Value(const char* path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<none>";
  char data[256] = "";
  // One byte less than the zero-filled buffer is offered, so the text ends in a zero even if the
  // stored data has none.
  DWORD type = 0, size = sizeof data - 1;
  const LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? data : "<none>";
}

// Every file under the folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& windowsFolder) {
  // Keys are paths relative to the folder, with forward slashes, so they compare directly with
  // PackFile paths such as "sub/b.txt". Comparing two maps shows changed, missing and left-over
  // files alike; an empty folder does not show.
  std::map<std::string, std::string> files;
  const fs::path root = qz::ToHostPath(windowsFolder);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(e.path(), root).generic_string()] = bytes.str();
  }
  return files;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A module file's "FileDescription", read from its version record as the program reads one.
std::string Description(const std::string& windowsPath) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(windowsPath.c_str(), &handle);
  if (size == 0) return "<none>";
  std::vector<uint8_t> info(size);
  LPVOID value = nullptr;
  UINT chars = 0;
  // The translation entry must hold at least 4 bytes, a language word and a code page word, since
  // all four are read below.
  if (!GetFileVersionInfoA(windowsPath.c_str(), 0, size, info.data()) ||
      !VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &chars) || chars < 4)
    return "<none>";
  const auto* pair = static_cast<const uint8_t*>(value);
  char query[64];
  // Both words are stored low byte first. Bytes 09 04 E4 04 give 0409 and 04E4, so the query asks
  // for \StringFileInfo\040904E4\FileDescription.
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\FileDescription", pair[0] | pair[1] << 8,
                pair[2] | pair[3] << 8);
  if (!VerQueryValueA(info.data(), query, &value, &chars)) return "<none>";
  return std::string(static_cast<const char*>(value));
}

// The local date as two-digit month and day and four-digit year, the form in which LastUpdated is
// stored, such as 01/02/2003.
std::string Today() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char text[32];
  std::snprintf(text, sizeof text, "%02u/%02u/%04u", t.wMonth, t.wDay, t.wYear);
  return text;
}

// A header made to mislead: a link, or a path the builder would not write.
std::string Retyped(std::string header, char type) {
  // Offset 156 is the type flag of a ustar header; '2' makes the entry a symbolic link.
  header[156] = type;
  // The checksum covers the header with its own 8-byte field taken as blanks, so the field is
  // blanked before summing. Without a new checksum the header could be refused as damaged and the
  // type flag never be looked at.
  header.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  char octal[8];
  std::snprintf(octal, sizeof octal, "%06o", sum);
  // Six octal digits always suffice: 512 bytes of 255 sum to 130560, which is 377000 in octal. A
  // zero follows at 154, and the blank from the fill stays at 155.
  header.replace(148, 6, octal);
  header[154] = '\0';
  return header;
}

// The agent's four calls, as the program makes them, and its result.
int32_t RunAgent(HWND parent) {
  // Loads the copy that SetUp put in the agent folder and frees it again after the run. The result
  // is -100 when the library or one of its four entry points is missing, so the agent never ran.
  const HMODULE agent = LoadLibraryA((std::string(kAgentDir) + "\\Update.DLL").c_str());
  if (agent == nullptr) return -100;
  const auto setText = reinterpret_cast<PFN_UPDATE_SETTEXT>(GetProcAddress(agent, "UPDATE_SetText"));
  const auto info = reinterpret_cast<PFN_UPDATE_REGISTERINFO>(GetProcAddress(agent, "UPDATE_RegisterInfo"));
  const auto entry =
      reinterpret_cast<PFN_UPDATE_SETINSTALLEDREGENTRY>(GetProcAddress(agent, "UPDATE_SetInstalledRegEntry"));
  const auto run =
      reinterpret_cast<PFN_UPDATE_SYMANTECUPDATESOFTWARE>(GetProcAddress(agent, "UPDATE_SymantecUpdateSoftware"));
  int32_t result = -100;
  if (setText && info && entry && run) {
    setText("Ombrel Update", "Ombrel", "", "", "", "", "Checking", "Up to date", "Failed", "", "Downloading", "");
    // The installed version is read from the registry on each run, so a test changes what the
    // agent compares against by writing AutoUpdateVersion first.
    info(kProduct, kInstallDir, Value(kShellKey, "AutoUpdateVersion").c_str(), "Update", "EN");
    entry(kInstallDir, "VELOR32XSTACK");
    result = run(parent);
  }
  FreeLibrary(agent);
  return result;
}

// The least the options sheet needs for a host: no connection of either kind and no network
// configuration.
struct Host : IOptionsHost {
  bool HasInternetConnection() const override { return false; }
  bool HasActiveConnection() const override { return false; }
  void RelogonDirectory() override {}
  CNetConfig* GetNetConfig() override { return nullptr; }
};

class UpdateAgent : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    DeclareShellProperties(store, ShellCatalogueContext{});
    store.SetInt(nullptr, kEnableUpdate, 1);
    store.SetInt(nullptr, kCallState, 1);
    store.SetInt(nullptr, kSystemInternetState, 1);
    app.m_pMainWnd = &main;
    SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X", "InstallDirectory", kInstallDir);
    SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\OEMInfo", "OEMCode", "XYZ");
    SetText(HKEY_LOCAL_MACHINE, kShellKey, "AutoUpdateVersion", "3.3.0.0");
    SetText(HKEY_LOCAL_MACHINE, kShellKey, "LastUpdated", "01/02/2003");
    SetText(HKEY_LOCAL_MACHINE, kUpdateAgentKey, "InstallDirectory", kAgentDir);
    SetText(HKEY_LOCAL_MACHINE, kUpdateAgentKey, kUpdateUrlValue, server.Url("/manifest.ini"));
    // Stalls cost a second, not ten.
    SetDword(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Stand-in",
             "ReceiveTimeout", 1);

    const fs::path agentFolder = qz::ToHostPath(kAgentDir);
    fs::create_directories(agentFolder);
    fs::copy_file(QZ_UPDATE_AGENT, agentFolder / "Update.DLL", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(qzupdate::GenerateKeyPair(privateKey, publicKey));
    // The temporary stream closes at the end of the statement, so the key is on disk before an
    // agent looks for it. Only the public half is installed; the private one stays here for Serve
    // to sign with.
    std::ofstream(agentFolder / kUpdateKeyFile) << publicKey;

    const fs::path install = qz::ToHostPath(kInstallDir);
    fs::remove_all(install);
    fs::create_directories(install / "sub");
    std::ofstream(install / "a.txt") << "old a";
    std::ofstream(install / "sub" / "b.txt") << "old b";
    std::ofstream(install / "keep.txt") << "kept";
    fs::copy_file(QZ_MODULE_OLD, install / "stand-in.dll");
    // Taken after the last file is written, since ExpectNothingChanged compares against exactly
    // this state.
    before = Snapshot(kInstallDir);

    // Covers a replaced file, a longer replacement, a new file in a new folder that spans many
    // 512-byte blocks, and a replaced module. keep.txt is left out so that a test can see it
    // survive.
    files = {{"a.txt", "new a"},
             {"sub/b.txt", "new b, longer than before"},
             {"sub/new/c.txt", std::string(70000, 'c')},
             {"stand-in.dll", ReadHostFile(QZ_MODULE_NEW)}};
    Serve(qzupdate::BuildArchive(files), "3.3.1.0");
  }
  void TearDown() override {
    // Cleared before the base class tears down, so app does not keep pointing at the test's
    // window.
    app.m_pMainWnd = nullptr;
    DialogTest::TearDown();
  }
  // Serves `archive` under a manifest for `version` of its true size and hash, signed with the trusted key.
  void Serve(const std::string& archive, const std::string& version) {
    // Size and hash are taken from the archive given here. Calling SetFile for the package
    // afterwards therefore leaves a correctly signed manifest that no longer fits it.
    ServeManifest(qzupdate::BuildManifest(kProduct, version, server.Url("/package.tar"), archive));
    server.SetFile("/package.tar", {.body = archive});
  }
  // Signs exactly the text that is served. An empty key means the fixture's own private key, whose
  // public half is installed.
  void ServeManifest(const std::string& manifest, const std::string& key = "") {
    server.SetFile("/manifest.ini", {.body = manifest});
    server.SetFile("/manifest.ini.sig", {.body = qzupdate::Sign(key.empty() ? privateKey : key, manifest)});
  }
  void ExpectNothingChanged() {
    EXPECT_EQ(Snapshot(kInstallDir), before);
    EXPECT_EQ(Value(kShellKey, "AutoUpdateVersion"), "3.3.0.0");
    EXPECT_EQ(Value(kShellKey, "LastUpdated"), "01/02/2003");
  }

  qztest::ScriptedHttpServer server;
  std::string privateKey, publicKey;
  std::map<std::string, std::string> before;
  std::vector<qzupdate::PackFile> files;
};

// Watches, from another thread, for a top-level window of `className`; with `answer`, posts it once
// it shows. Stops with the watcher.
class Watcher {
 public:
  Watcher(const char* className, UINT answer = 0)
      : thread_([this, className, answer] {
          while (!stop_) {
            if (const HWND w = ::FindWindowA(className, nullptr)) {
              seen_ = true;
              if (answer != 0) {
                ::PostMessageA(w, WM_COMMAND, answer, 0);
                return;
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~Watcher() { Stop(); }
  // May be called early and again from the destructor; joinable() makes the second call do
  // nothing. After the join seen_ no longer changes.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Seen() const { return seen_; }

 private:
  // Declared before thread_ because members are initialised in this order and the thread reads
  // both flags as soon as it starts.
  std::atomic<bool> stop_{false}, seen_{false};
  std::thread thread_;
};

TEST_F(UpdateAgent, CheckNowInstallsANewerPackageOnceItIsVerified) {
  const std::string module = std::string(kInstallDir) + "\\stand-in.dll";
  EXPECT_EQ(Description(module), "Update agent, recording, incomplete");
  Host host;
  COptions sheet(kOptionsCaptionString, &main, 6, &host);
  Watcher window(kUpdateWindowClass);
  // Has to be set up before DoModal, which does not return until the sheet is closed. The step
  // itself closes the sheet after the click, otherwise the test would hang there.
  main.Then([&] {
    CWnd* page = sheet.GetPage(6);
    Click(page, 1173);
    ::SendMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
  });
  sheet.DoModal();
  window.Stop();
  EXPECT_TRUE(window.Seen()) << "the agent's window shows while it works";

  std::map<std::string, std::string> expected = {{"keep.txt", "kept"}};
  for (const auto& f : files) expected[f.path] = f.bytes;
  EXPECT_EQ(Snapshot(kInstallDir), expected) << "replaced, added, kept; nothing left beside them";
  EXPECT_EQ(Description(module), "Update agent, recording") << "the replaced module's own version record";
  EXPECT_EQ(Value(kShellKey, "AutoUpdateVersion"), "3.3.1.0");
  EXPECT_EQ(Value(kShellKey, "LastUpdated"), Today());
  const auto seen = server.Requests();
  // An ASSERT, as the lines below index the list. The order matters too: the manifest and its
  // signature are fetched before the package.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].requestLine, "GET /manifest.ini HTTP/1.1");
  EXPECT_EQ(seen[1].requestLine, "GET /manifest.ini.sig HTTP/1.1");
  EXPECT_EQ(seen[2].requestLine, "GET /package.tar HTTP/1.1");
}

TEST_F(UpdateAgent, ARefusedUpdateSaysSoOnTheOptionsPage) {
  std::string archive = qzupdate::BuildArchive(files);
  Serve(archive, "3.3.1.0");
  // Flips one bit after the manifest was made from the intact archive. The length stays the same,
  // so the package still fits its stated size but not its hash.
  archive[600] ^= 1;
  server.SetFile("/package.tar", {.body = archive});
  Host host;
  COptions sheet(kOptionsCaptionString, &main, 6, &host);
  std::string box;
  // The message box holds up the main thread inside DoModal, so another thread has to read and
  // dismiss it. It gives up after 2000 rounds of 5 ms, at least 10 seconds, and the empty text
  // then fails the comparison.
  std::thread answer([&] {
    for (int i = 0; i < 2000 && box.empty(); ++i) {
      ::EnumWindows(
          [](HWND w, LPARAM p) -> BOOL {
            // A window without the message text control is not the box; TRUE goes on to the next
            // one.
            if (::GetDlgItem(w, kMessageBoxTextId) == nullptr) return TRUE;
            char text[512] = "";
            ::GetDlgItemTextA(w, kMessageBoxTextId, text, sizeof text);
            *reinterpret_cast<std::string*>(p) = text;
            ::PostMessageA(w, WM_COMMAND, IDOK, 0);
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&box));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  main.Then([&] {
    Click(sheet.GetPage(6), 1173);
    ::SendMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
  });
  sheet.DoModal();
  // box is written by the other thread, so it is read only after the join.
  answer.join();
  EXPECT_EQ(box, LoadText(kUpdateFailedString));
  ExpectNothingChanged();
}

TEST_F(UpdateAgent, EveryWrongManifestSignaturePackageOrServerIsRefusedAndChangesNothing) {
  const std::string archive = qzupdate::BuildArchive(files);
  const std::string url = server.Url("/package.tar");
  // A second, equally valid pair whose public half is never installed, for the manifest signed by
  // another key.
  std::string otherPrivate, otherPublic;
  ASSERT_TRUE(qzupdate::GenerateKeyPair(otherPrivate, otherPublic));
  const std::string dataBlock(512, 'x');
  // Two zero blocks of 512 bytes end a tar archive.
  const std::string end(1024, '\0');
  // One entry with one data block, so the header passed in must state a size of 512. Serve signs
  // and hashes the result correctly, which leaves the entry's path as the only thing to refuse.
  auto archiveOf = [&](const std::string& header) { return header + dataBlock + end; };
  // A link entry has size 0 and so no data block before the end marker.
  const std::string link = Retyped(qzupdate::UstarHeader("link", 0, 0), '2') + end;

  // The cases share one server and run in order. Each calls Serve first, which puts back the
  // manifest, signature and package that the case before it spoiled.
  struct Case {
    const char* what;
    std::function<void()> serve;
  } cases[] = {
      {"one byte changed in the package",
       [&] {
         Serve(archive, "3.3.1.0");
         std::string changed = archive;
         changed[700] ^= 0x20;
         server.SetFile("/package.tar", {.body = changed});
       }},
      {"a signature that does not match",
       [&] {
         Serve(archive, "3.3.1.0");
         // The right key over a different text: the signature is genuine but does not belong to
         // the served manifest.
         server.SetFile("/manifest.ini.sig", {.body = qzupdate::Sign(privateKey, "another manifest")});
       }},
      {"signed by another key",
       [&] {
         Serve(archive, "3.3.1.0");
         ServeManifest(qzupdate::BuildManifest(kProduct, "3.3.1.0", url, archive), otherPrivate);
       }},
      {"a signature of 63 bytes",
       [&] {
         Serve(archive, "3.3.1.0");
         server.SetFile(
             "/manifest.ini.sig",
             {.body =
                  qzupdate::Sign(privateKey, qzupdate::BuildManifest(kProduct, "3.3.1.0", url, archive)).substr(1)});
       }},
      {"a package shorter than its size",
       [&] {
         Serve(archive, "3.3.1.0");
         // Only the last block goes, which is part of the closing zeros, so the archive could
         // still be unpacked. It is the stated size and hash that no longer fit.
         server.SetFile("/package.tar", {.body = archive.substr(0, archive.size() - 512)});
       }},
      {"a package longer than its size",
       [&] {
         Serve(archive, "3.3.1.0");
         // A tar reader stops at the end marker and would not notice another zero block, so this
         // too must be caught by size or hash.
         server.SetFile("/package.tar", {.body = archive + std::string(512, '\0')});
       }},
      {"an archive holding ../x", [&] { Serve(archiveOf(qzupdate::UstarHeader("../x", 512, 0)), "3.3.1.0"); }},
      {"an archive holding an absolute path",
       [&] { Serve(archiveOf(qzupdate::UstarHeader("/tmp/x", 512, 0)), "3.3.1.0"); }},
      {"an archive holding a link", [&] { Serve(link, "3.3.1.0"); }},
      {"an archive holding a name the install stages with",
       [&] {
         // Signed and hashed correctly; the entry a.txt.QZUPD-NEW would collide with the staging
         // of a.txt from the same package.
         Serve(qzupdate::BuildArchive({{"a.txt.QZUPD-NEW", "x"}, {"a.txt", "y"}}), "3.3.1.0");
       }},
      {"a manifest over 64 KiB",
       [&] {
         Serve(archive, "3.3.1.0");
         // The padding alone is 65536 bytes, so with the manifest's own text the total is over the
         // limit. It is signed as served, which leaves the length as the only fault.
         ServeManifest(qzupdate::BuildManifest(kProduct, "3.3.1.0", url, archive) + ";" + std::string(64 * 1024, 'p'));
       }},
      {"a server that stalls past the time-out",
       [&] {
         Serve(archive, "3.3.1.0");
         // Sends 1000 bytes and then nothing, with the connection open. The ReceiveTimeout of 1
         // set in SetUp ends the wait.
         server.SetFile("/package.tar", {.body = archive, .cutAfter = 1000, .stallAtCut = true});
       }},
      {"a server that closes in mid-body",
       [&] {
         Serve(archive, "3.3.1.0");
         server.SetFile("/package.tar", {.body = archive, .cutAfter = 1000});
       }},
      {"no manifest for this product",
       [&] {
         Serve(archive, "3.3.1.0");
         // Properly signed, but for a product code with RO where the agent registered SR.
         ServeManifest(qzupdate::BuildManifest("VELOR_QZ_RO_330_XYZ", "3.3.1.0", url, archive));
       }},
      {"no trusted key installed",
       [&] {
         Serve(archive, "3.3.1.0");
         // Must stay the last case: Serve does not put the key file back, and the check after the
         // loop relies on its being gone.
         fs::remove(fs::path(qz::ToHostPath(kAgentDir)) / kUpdateKeyFile);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.serve();
    EXPECT_EQ(RunAgent(main.m_hWnd), kUpdateFailed);
    ExpectNothingChanged();
    EXPECT_EQ(::FindWindowA(kUpdateWindowClass, nullptr), nullptr) << "the window goes with the check";
    EXPECT_TRUE(::IsWindowEnabled(main.m_hWnd)) << "the parent is usable again";
  }
  // Without a key nothing was even asked of the server.
  const size_t asked = server.Requests().size();
  EXPECT_EQ(RunAgent(main.m_hWnd), kUpdateFailed);
  EXPECT_EQ(server.Requests().size(), asked);
}

TEST_F(UpdateAgent, NothingNewerAndACancelDuringTheDownloadChangeNothing) {
  for (const char* version : {"3.3.0.0", "3.2.9", "3.3"}) {
    SCOPED_TRACE(version);
    Serve(qzupdate::BuildArchive(files), version);
    EXPECT_EQ(RunAgent(main.m_hWnd), kUpdateNothingNewer);
    ExpectNothingChanged();
  }
  // Numbers compare as numbers: 3.3.0.10 is newer than 3.3.0.9.
  SetText(HKEY_LOCAL_MACHINE, kShellKey, "AutoUpdateVersion", "3.3.0.9");
  Serve(qzupdate::BuildArchive(files), "3.3.0.10");
  const std::string archive = qzupdate::BuildArchive(files);
  // The package stops after 2000 bytes with the connection open, which holds the agent in the
  // download long enough for the cancel to arrive.
  server.SetFile("/package.tar", {.body = archive, .cutAfter = 2000, .stallAtCut = true});
  // Cancel once the package is being fetched.
  const size_t asked = server.Requests().size();
  // Lets the cancelling thread end when the agent returns without ever asking for the package;
  // otherwise the join would wait for ever.
  std::atomic<bool> done{false};
  std::thread cancel([&] {
    while (!done) {
      const HWND w = ::FindWindowA(kUpdateWindowClass, nullptr);
      // Manifest, signature and package make three requests beyond those counted before, so the
      // third shows that the package has been asked for.
      if (w != nullptr && server.Requests().size() == asked + 3) {
        ::PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Tells a cancel from a time-out: the same stall left alone gives kUpdateFailed in the test
  // above.
  EXPECT_EQ(RunAgent(main.m_hWnd), kUpdateCancelled);
  done = true;
  cancel.join();
  EXPECT_EQ(Snapshot(kInstallDir), before);
  EXPECT_EQ(Value(kShellKey, "AutoUpdateVersion"), "3.3.0.9");
  EXPECT_EQ(server.Requests().back().requestLine, "GET /package.tar HTTP/1.1") << "cancelled during the download";
}

}  // namespace
