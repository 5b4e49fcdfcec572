// The update agent "Update.DLL". It keeps what the program tells it, then, on the check, fetches the
// manifest and its detached signature, verifies the signature with the trusted key in its own folder,
// and installs a newer package into the one folder it was given: downloaded within the manifest's size,
// its length and SHA-256 checked, its archive read whole, each file written beside its target and
// renamed over it once all are written (a failure puts back what was replaced). Nothing downloaded is
// ever run or loaded, and nothing is written before every check passed. UI thread only; the check runs
// synchronously under its caller's window, pumping messages so its Cancel button works.
#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "framework/afxinet.h"
#include "modules/export.h"
#include "update_api.h"
#include "update_crypto.h"
#include "update_formats.h"
#include "win32.h"

namespace {

constexpr char kShellKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";
// Both suffixes must stay lower case: IsStagingName folds the path's letters but compares them
// with these as they stand.
constexpr char kNewSuffix[] = ".qzupd-new";
constexpr char kOldSuffix[] = ".qzupd-old";
constexpr int kStatusId = 100;
constexpr DWORD kReadChunk = 16 * 1024;
// Which of the twelve texts the window uses.
constexpr int kTitleText = 0, kCheckingText = 6, kUpToDateText = 7, kFailedText = 8, kDownloadingText = 10;

// What the setter exports leave for the check. The texts start as twelve empty strings, so the
// indexes above are valid even if UPDATE_SetText was not called.
struct Agent {
  std::vector<std::string> texts = std::vector<std::string>(kUpdateTextCount);
  std::string product, folder, version, name, language;
  std::string installFolder, entry;
} g;

HWND g_window = nullptr;
// Stays set once a check is cancelled, since only the start of the next check clears it; Fetch and
// Check look at it between steps.
bool g_cancelled = false;

std::string Text(const CString& s) { return std::string(static_cast<LPCSTR>(s), static_cast<size_t>(s.GetLength())); }

LRESULT ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if ((message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) || message == WM_CLOSE) {
    // Only noted here. Returning 0 for WM_CLOSE keeps DefWindowProcA from destroying the window,
    // so g_window stays valid until ~ProgressWindow.
    g_cancelled = true;
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void Pump();

// The progress window: a status line and Cancel, owned by the caller's window.
class ProgressWindow {
 public:
  explicit ProgressWindow(HWND parent) : parent_(parent) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ProgressProc;
    wc.lpszClassName = kUpdateWindowClass;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    registered_ = RegisterClassA(&wc) != 0;
    g_window = CreateWindowExA(WS_EX_DLGMODALFRAME, kUpdateWindowClass, g.texts[kTitleText].c_str(),
                               WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 200, 200, 320, 110, parent, nullptr,
                               nullptr, nullptr);
    if (g_window != nullptr) {
      CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 12, 12, 290, 20, g_window,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusId)), nullptr, nullptr);
      CreateWindowExA(0, "BUTTON", "Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 220, 44, 80, 24,
                      g_window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)), nullptr, nullptr);
    }
    // EnableWindow returns zero when the window was enabled before. A parent that was already
    // disabled is thus left disabled at the end.
    if (parent_ != nullptr) parentWasEnabled_ = EnableWindow(parent_, FALSE) == 0;
  }
  ~ProgressWindow() {
    // The parent is enabled before the popup goes, as Windows would otherwise activate some other
    // window in place of a disabled owner. The class can be unregistered only once its window is
    // gone.
    if (parent_ != nullptr && parentWasEnabled_) EnableWindow(parent_, TRUE);
    if (g_window != nullptr) DestroyWindow(g_window);
    g_window = nullptr;
    if (registered_) UnregisterClassA(kUpdateWindowClass, nullptr);
  }
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;
  void Status(int text) {
    if (g_window != nullptr) SetDlgItemTextA(g_window, kStatusId, g.texts[text].c_str());
    Pump();
  }

 private:
  HWND parent_;
  bool registered_ = false;
  bool parentWasEnabled_ = false;
};

// Runs what the queue holds, so the window paints and Cancel is seen.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The quit message is posted again for the caller's own loop, and the function returns at
      // once, because another PeekMessageA would take it out again and the loop would not finish.
      PostQuitMessage(static_cast<int>(msg.wParam));
      g_cancelled = true;
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

enum class Fetched { Ok, Failed, Cancelled };

struct InetHandle {
  HINTERNET h = nullptr;
  ~InetHandle() {
    if (h) InternetCloseHandle(h);
  }
};

// GETs `url` (http or https) into `out`: at most `limit` bytes, a status of 200.
Fetched Fetch(const std::string& url, uint64_t limit, std::string& out) {
  out.clear();
  DWORD service = 0;
  CString server, object;
  INTERNET_PORT port = 0;
  if (url.size() > qzupdate::kMaxUrlChars || !AfxParseURL(url.c_str(), service, server, object, port) ||
      (service != AFX_INET_SERVICE_HTTP && service != AFX_INET_SERVICE_HTTPS))
    return Fetched::Failed;
  // Destroyed in reverse order, so the request closes before its connection and the connection
  // before the session, on every return below.
  InetHandle session, connection, request;
  session.h = InternetOpenA("Ombrel Update", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!session.h) return Fetched::Failed;
  connection.h = InternetConnectA(session.h, server, port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1);
  if (!connection.h) return Fetched::Failed;
  const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                      (service == AFX_INET_SERVICE_HTTPS ? INTERNET_FLAG_SECURE : 0);
  request.h = HttpOpenRequestA(connection.h, "GET", object, nullptr, nullptr, nullptr, flags, 1);
  if (!request.h || !HttpSendRequestA(request.h, nullptr, 0, nullptr, 0)) return Fetched::Failed;
  DWORD status = 0, size = sizeof status;
  if (!HttpQueryInfoA(request.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ||
      status != 200)
    return Fetched::Failed;
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    Pump();
    if (g_cancelled) return Fetched::Cancelled;
    DWORD read = 0;
    if (!InternetReadFile(request.h, chunk.data(), kReadChunk, &read)) {
      // A click made while the read was blocked is still in the queue; pumping once more reports
      // it as Cancelled, not Failed.
      Pump();
      return g_cancelled ? Fetched::Cancelled : Fetched::Failed;
    }
    // A successful read of zero bytes marks the end. Ok does not prove the body complete, which is
    // why Check compares the package's length and hash with the manifest's.
    if (read == 0) return Fetched::Ok;
    // Tested before the append, so `out` never grows past the limit: with a limit of 10, a body of
    // 10 bytes passes and an eleventh byte fails it.
    if (out.size() + read > limit) return Fetched::Failed;
    out.append(chunk.data(), read);
  }
}

// A file of at most `limit` bytes, whole.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& out) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  const DWORD size = GetFileSize(file, &high);
  // A nonzero high half means 4 GiB or more, which the low half alone would hide. An empty file
  // counts as read.
  bool ok = high == 0 && size != INVALID_FILE_SIZE && size <= limit;
  if (ok) {
    out.assign(size, '\0');
    DWORD read = 0;
    ok = size == 0 || (ReadFile(file, out.data(), size, &read, nullptr) && read == size);
  }
  CloseHandle(file);
  return ok;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size();) {
    // Pieces of at most 1 MiB: 2.5 MiB goes out in three writes. A short write counts as a failure
    // and leaves a partial file for the caller to remove.
    const DWORD n = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1u << 20));
    DWORD written = 0;
    ok = WriteFile(file, bytes.data() + at, n, &written, nullptr) && written == n;
    at += n;
  }
  // CloseHandle stands first so that the file is closed even when a write failed.
  ok = CloseHandle(file) && ok;
  return ok;
}

// A name the install itself uses beside a target: a package may not bring one, or its staged files
// could be taken for another's.
bool IsStagingName(const std::string& path) {
  auto endsWith = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (path.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      char c = path[path.size() - n + i];
      // Windows file names ignore case, so "A.QZUPD-NEW" must count as a staging name too.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != suffix[i]) return false;
    }
    return true;
  };
  return endsWith(kNewSuffix) || endsWith(kOldSuffix);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string OwnFolder() {
  char path[MAX_PATH] = "";
  const HMODULE self = GetModuleHandleA(kUpdateModule);
  const DWORD n = self ? GetModuleFileNameA(self, path, sizeof path) : 0;
  if (n == 0 || n >= sizeof path) return {};
  std::string folder(path, n);
  const size_t slash = folder.rfind('\\');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

std::string UpdateUrl() {
  std::string url = kDefaultUpdateUrl;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUpdateAgentKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return url;
  char text[qzupdate::kMaxUrlChars + 1] = "";
  // One byte less than the zero-filled buffer, so the text ends in a NUL even if the registry
  // value was stored without one.
  DWORD type = 0, size = qzupdate::kMaxUrlChars;
  if (RegQueryValueExA(key, kUpdateUrlValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
      type == REG_SZ && text[0] != '\0')
    url = text;
  RegCloseKey(key);
  return url;
}

bool Newer(const qzupdate::Version& offered, const qzupdate::Version& installed) {
  return std::lexicographical_compare(installed.begin(), installed.end(), offered.begin(), offered.end());
}

// Every file written beside its target, then each renamed over its target; on any failure whatever
// was replaced is put back and what was added removed. The backups go once `commit` succeeded.
template <class Commit>
bool Install(const std::string& package, const std::vector<qzupdate::ArchiveEntry>& entries, Commit commit) {
  // `replaced` means the old file now waits as a backup, `moved` that the new one is in place;
  // undo relies on both to know which renames to reverse.
  struct Step {
    std::string target;
    bool replaced = false, moved = false;
  };
  std::vector<Step> steps;
  std::vector<std::string> createdFolders;
  auto undo = [&] {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      // The new file goes first because MoveFileA does not overwrite, and the backup could not
      // return to an occupied name.
      if (it->moved) DeleteFileA(it->target.c_str());
      if (it->replaced) MoveFileA((it->target + kOldSuffix).c_str(), it->target.c_str());
      DeleteFileA((it->target + kNewSuffix).c_str());
    }
    // Newest first, since RemoveDirectoryA takes only empty folders and a subfolder was created
    // after its parent.
    for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it) RemoveDirectoryA(it->c_str());
    return false;
  };
  for (const qzupdate::ArchiveEntry& e : entries) {
    std::string relative = e.path;
    std::replace(relative.begin(), relative.end(), '/', '\\');
    const std::string target = g.installFolder + "\\" + relative;
    // Starts past the install folder, so only folders beneath it are created. For
    // "C:\App\sub\a.txt" under "C:\App" the search starts at 7, finds the backslash at 10 and
    // creates "C:\App\sub".
    for (size_t slash = g.installFolder.size() + 1; (slash = target.find('\\', slash)) != std::string::npos; ++slash) {
      const std::string folder = target.substr(0, slash);
      if (Exists(folder)) continue;
      if (!CreateDirectoryA(folder.c_str(), nullptr)) return undo();
      createdFolders.push_back(folder);
    }
    // Listed before the write, so that undo also removes a file that was only partly written.
    steps.push_back({target});
    if (!WriteWholeFile(target + kNewSuffix, std::string_view(package).substr(e.offset, e.size))) return undo();
  }
  for (Step& s : steps) {
    const DWORD attributes = GetFileAttributesA(s.target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return undo();
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      // A backup left by an earlier run would make the rename fail.
      DeleteFileA((s.target + kOldSuffix).c_str());
      if (!MoveFileA(s.target.c_str(), (s.target + kOldSuffix).c_str())) return undo();
      s.replaced = true;
    }
    if (!MoveFileA((s.target + kNewSuffix).c_str(), s.target.c_str())) return undo();
    s.moved = true;
  }
  // The version is recorded while the backups still exist, so a failed registry write can still be
  // undone. After this nothing returns failure.
  if (!commit()) return undo();
  for (const Step& s : steps) {
    if (s.replaced) DeleteFileA((s.target + kOldSuffix).c_str());
  }
  return true;
}

bool WriteUpdateVersion(const std::string& version) {
  HKEY key = nullptr;
  // Opens but does not create the key: if it is missing, the commit fails and Install puts the old
  // files back.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kShellKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
  const bool ok = RegSetValueExA(key, "AutoUpdateVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                                 static_cast<DWORD>(version.size() + 1)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

int32_t Check(ProgressWindow& window) {
  if (g.installFolder.empty() || g.product.empty()) return kUpdateFailed;
  const auto installed = qzupdate::ParseVersion(g.version);
  std::string key;
  const std::string folder = OwnFolder();
  if (!installed || folder.empty() || !ReadSmallFile(folder + "\\" + kUpdateKeyFile, qzupdate::kMaxKeyFileBytes, key))
    return kUpdateFailed;

  window.Status(kCheckingText);
  const std::string url = UpdateUrl();
  std::string manifestText, signature;
  // The manifest comes first and its signature second, each with its own limit; `out` is a
  // pointer, so Fetch fills the two strings declared above.
  for (auto [address, limit, out] : {std::tuple{url, uint64_t{qzupdate::kMaxManifestBytes}, &manifestText},
                                     std::tuple{url + ".sig", uint64_t{qzupdate::kSignatureBytes}, &signature}}) {
    const Fetched f = Fetch(address, limit, *out);
    if (f != Fetched::Ok) return f == Fetched::Cancelled ? kUpdateCancelled : kUpdateFailed;
  }
  // Checked over the raw bytes before anything is parsed, so ParseManifest sees only signed text.
  if (!qzupdate::VerifySignature(key, manifestText, signature)) return kUpdateFailed;
  const auto manifest = qzupdate::ParseManifest(manifestText, g.product);
  if (!manifest) return kUpdateFailed;
  // An equal or older version ends here, so even a correctly signed older manifest does not bring
  // a downgrade.
  if (!Newer(manifest->versionNumbers, *installed)) {
    window.Status(kUpToDateText);
    return kUpdateNothingNewer;
  }

  window.Status(kDownloadingText);
  std::string package;
  const Fetched f = Fetch(manifest->packageUrl, std::min(manifest->size, qzupdate::kMaxPackageBytes), package);
  if (f != Fetched::Ok) return f == Fetched::Cancelled ? kUpdateCancelled : kUpdateFailed;
  if (package.size() != manifest->size || qzupdate::Sha256(package) != manifest->sha256) return kUpdateFailed;
  const auto entries = qzupdate::ReadUstar(package);
  if (!entries || std::any_of(entries->begin(), entries->end(), [](const auto& e) { return IsStagingName(e.path); }))
    return kUpdateFailed;
  // Takes in a click made while the package was hashed and read, the last moment a Cancel counts.
  Pump();
  if (g_cancelled) return kUpdateCancelled;
  // From here on the install is not interrupted.
  return Install(package, *entries, [&] { return WriteUpdateVersion(manifest->version); }) ? kUpdateInstalled
                                                                                           : kUpdateFailed;
}

}  // namespace

QZ_EXPORT void UPDATE_SetText(CString t1, CString t2, CString t3, CString t4, CString t5, CString t6, CString t7,
                              CString t8, CString t9, CString t10, CString t11, CString t12) {
  g.texts = {Text(t1), Text(t2), Text(t3), Text(t4),  Text(t5),  Text(t6),
             Text(t7), Text(t8), Text(t9), Text(t10), Text(t11), Text(t12)};
}

QZ_EXPORT void UPDATE_RegisterInfo(CString product, CString folder, CString version, CString name, CString language) {
  // The product selects the manifest's section, and the version must parse or Check fails before
  // any download.
  g.product = Text(product);
  g.folder = Text(folder);
  g.version = Text(version);
  g.name = Text(name);
  g.language = Text(language);
}

// Trailing backslashes are dropped because Install adds its own separator; an empty folder makes
// Check refuse to run.
QZ_EXPORT void UPDATE_SetInstalledRegEntry(CString folder, CString entry) {
  g.installFolder = Text(folder);
  while (!g.installFolder.empty() && g.installFolder.back() == '\\') g.installFolder.pop_back();
  g.entry = Text(entry);
}

QZ_EXPORT int32_t UPDATE_SymantecUpdateSoftware(HWND parent) {
  // A Cancel from an earlier check must not end this one.
  g_cancelled = false;
  ProgressWindow window(parent);
  const int32_t result = Check(window);
  if (result == kUpdateFailed) window.Status(kFailedText);
  return result;
}
