// FindFirstFileA / FindNextFileA / FindClose: a folder listed case-insensitively against a pattern.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/codepage.h"
#include "kernel/files.h"
#include "kernel/files_internal.h"

namespace qz {
namespace {

// A snapshot of the matching names, taken when the search starts; each is described as it is handed out.
class FindObject final : public HandleObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::FindFile; }
  std::string folder;  // Linux path of the folder searched
  struct Entry {
    std::string hostName;  // UTF-8
    std::string name;      // code page 1252
  };
  // FindFirstFileA fills this before the object gets its handle and nothing changes it afterwards,
  // so readers need the mutex only for next.
  std::vector<Entry> entries;
  std::mutex mutex;  // guards next
  size_t next = 0;
};

// '*' any run, '?' exactly one character, over already folded text.
bool Match(std::string_view pattern, std::string_view name) {
  // Walks both texts once and remembers the latest '*' with the place in the name where its run
  // ends. On a mismatch that star takes one more character and matching resumes behind it. With
  // "*ab" against "aab", 'b' fails on the second 'a', the star then covers the first 'a', and "ab"
  // matches the rest.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here, so whatever is left of the pattern after trailing stars would need
  // characters that are not there.
  return p == pattern.size();
}

}  // namespace

// Folds both texts first, because Match compares plain bytes. The pattern is tried as written,
// then once more without a final ".*" if the name has no dot.
bool MatchFilePattern(std::string_view pattern, std::string_view name) {
  std::string p = FoldCp1252(pattern), n = FoldCp1252(name);
  if (Match(p, n)) return true;
  // "name.*" also names "name" without an extension, so "*.*" lists every file.
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, ".*") == 0 && n.find('.') == std::string::npos) {
    // "readme.*" fails against "README" at the dot, so "readme" alone is compared and matches.
    return Match(std::string_view(p).substr(0, p.size() - 2), n);
  }
  return false;
}

namespace {

bool Describe(FindObject& find, const FindObject::Entry& entry, WIN32_FIND_DATAA& data) {
  // The root already ends in a slash; joining it like other folders would give "//name".
  std::string host = find.folder == "/" ? "/" + entry.hostName : find.folder + "/" + entry.hostName;
  struct stat st;
  // stat follows a link; when its target is gone, lstat describes the link itself, so a dangling
  // link is still listed. False means that the entry no longer exists or cannot be examined.
  if (stat(host.c_str(), &st) != 0 && lstat(host.c_str(), &st) != 0) return false;
  // The zeroing also supplies the terminator of cFileName, since the name is copied without one,
  // and leaves the size of a folder at 0.
  std::memset(&data, 0, sizeof data);
  data.dwFileAttributes = AttributesOf(host, st);
  // struct stat carries no creation time, so the modification time stands in for it.
  data.ftCreationTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  data.ftLastAccessTime = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  data.ftLastWriteTime = data.ftCreationTime;
  if (!S_ISDIR(st.st_mode)) {
    auto size = static_cast<uint64_t>(st.st_size);
    // A size of 5368709120 bytes (0x140000000) gives 1 in the high half and 0x40000000 in the low
    // half.
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  }
  if (entry.name == "." || entry.name == "..") data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  std::memcpy(data.cFileName, entry.name.data(), entry.name.size());
  return true;
}

// Hands out the next entry that still exists.
bool NextEntry(FindObject& find, WIN32_FIND_DATAA& data) {
  // Held while the entry is described too, so threads sharing one handle each receive a different
  // entry.
  std::lock_guard<std::mutex> lock(find.mutex);
  while (find.next < find.entries.size()) {
    // next moves on before the entry is described, so one that has vanished is passed over and not
    // tried again.
    const auto& entry = find.entries[find.next++];
    if (Describe(find, entry, data)) return true;
  }
  return false;
}

}  // namespace
}  // namespace qz

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  size_t len = std::strlen(pattern);
  // Tested on the raw pattern: a trailing separator leaves no name to search for.
  if (len && (pattern[len - 1] == '\\' || pattern[len - 1] == '/')) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string full;
  DWORD error = 0;
  if (!qz::FullWindowsPath(pattern, full, error, true)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  size_t cut = full.rfind('\\');
  // Cut at 2 means the backslash right after "C:", which must stay: "C:\*.TXT" searches "C:\",
  // while "C:\DATA\*.TXT" has its cut at 7 and searches "C:\DATA".
  std::string folder = full.substr(0, cut == 2 ? 3 : cut);
  // A drive's root itself ("C:") lists the root.
  std::string filePattern = cut + 1 < full.size() ? full.substr(cut + 1) : std::string(1, '*');

  qz::HostPathInfo dir;
  if (!qz::ResolveHostPath(folder, dir, error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (stat(dir.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<qz::FindObject>();
  find->folder = dir.host;
  DIR* d = opendir(dir.host.c_str());
  if (!d) {
    SetLastError(qz::ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  std::vector<qz::FindObject::Entry> names;
  while (dirent* e = readdir(d)) {
    std::string_view hostName = e->d_name;
    // Both are left out of the sorted names and added by hand below, so that they come first and
    // do not appear in a drive's root.
    if (hostName == "." || hostName == "..") continue;
    std::string name = qz::Utf8ToCp1252(hostName);
    // Describe copies the name into cFileName without a check of its own, so this limit keeps the
    // copy and its zero inside the buffer. It counts the converted name, not the UTF-8 one.
    if (name.size() >= MAX_PATH) continue;
    if (qz::MatchFilePattern(filePattern, name)) names.push_back({std::string(hostName), std::move(name)});
  }
  closedir(d);
  // readdir promises no order. Names that differ only in case can share a Linux folder, so their
  // exact bytes break the tie and keep the order stable.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    int c = qz::CompareNoCase1252(a.name, b.name);
    return c != 0 ? c < 0 : a.name < b.name;
  });
  if (folder.size() > 3) {  // outside a drive's root Windows lists the folder and its parent first
    for (const char* dot : {".", ".."}) {
      // The dot entries must pass the pattern as well: "*.*" lists both, "*.txt" neither.
      if (qz::MatchFilePattern(filePattern, dot)) find->entries.push_back({dot, dot});
    }
  }
  for (auto& n : names) find->entries.push_back(std::move(n));
  // The first result is taken before a handle exists, so a search without results leaves nothing
  // to close.
  if (!qz::NextEntry(*find, *data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  uint32_t token = qz::HandleTable::Instance().Insert(find);
  if (token == 0) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(0);
  return qz::HandleOf(token);
}

// Continues from the list made at the start without reading the folder again: files created since
// do not appear, and deleted ones are skipped. Running out gives ERROR_NO_MORE_FILES, where an
// empty first search gives ERROR_FILE_NOT_FOUND.
BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
  auto find = qz::HandleTable::Instance().LookupAs<qz::FindObject>(qz::TokenOf(handle), qz::ObjectKind::FindFile);
  if (!find) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!qz::NextEntry(*find, *data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  SetLastError(0);
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  auto& table = qz::HandleTable::Instance();
  // The kind is checked first, so a handle to some other object is refused and stays open. Remove
  // can still fail if another thread closed the search in between.
  if (!table.Lookup(qz::TokenOf(handle), qz::ObjectKind::FindFile) || !table.Remove(qz::TokenOf(handle))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SetLastError(0);
  return TRUE;
}
