#include "modules/modulepath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/codepage.h"
#include "base/environment.h"

namespace qz::modpath {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` ignoring case (exact match preferred).
std::string FindEntry(const std::string& folder, const std::string& name) {
  std::string exact = folder + (folder.ends_with('/') ? "" : "/") + name;
  if (Exists(exact)) return exact;
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return exact;
  std::string found = exact;
  std::string wanted = Utf8ToCp1252(name);
  while (dirent* e = readdir(dir)) {
    if (EqualNoCase1252(Utf8ToCp1252(e->d_name), wanted)) {
      found = folder + (folder.ends_with('/') ? "" : "/") + e->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t stop = path.find_first_of("\\/", pos);
    if (stop == std::string_view::npos) stop = path.size();
    std::string_view part = path.substr(pos, stop - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    pos = stop + 1;
  }
  return parts;
}

char DriveLetter(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') {
    char c = path[0];
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return c;
  }
  return 0;
}

}  // namespace

bool HasFolder(std::string_view name) {
  return name.find_first_of("\\/") != std::string_view::npos || DriveLetter(name) != 0;
}

std::string_view BaseName(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos && DriveLetter(path)) cut = 1;
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::optional<std::string> ToHost(std::string_view windowsPath) {
  if (windowsPath.empty()) return std::nullopt;
  if (windowsPath.starts_with("\\\\") || windowsPath.starts_with("//")) return std::nullopt;
  std::string base;
  std::string_view rest = windowsPath;
  if (char drive = DriveLetter(windowsPath)) {
    base = drive == 'Z' ? "" : RootDir() + "/drive_" + static_cast<char>(drive - 'A' + 'a');
    rest = windowsPath.substr(2);
    if (!base.empty()) mkdir(base.c_str(), 0755);
  } else if (windowsPath[0] != '\\' && windowsPath[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return std::nullopt;
    std::string joined = std::string(cwd) + "/" + std::string(windowsPath);
    return ToHost(ToWindows(joined));
  }
  std::string path = base;
  for (const std::string& part : Components(rest)) path = FindEntry(path.empty() ? "/" : path, Cp1252ToUtf8(part));
  return path.empty() ? std::string("/") : path;
}

std::string ToWindows(std::string_view hostPath) {
  std::string host(hostPath);
  std::string prefix = RootDir() + "/drive_";
  std::string out;
  std::string_view rest = host;
  if (host.starts_with(prefix) && host.size() > prefix.size() && host[prefix.size()] >= 'a' &&
      host[prefix.size()] <= 'y' && (host.size() == prefix.size() + 1 || host[prefix.size() + 1] == '/')) {
    out = std::string(1, static_cast<char>(host[prefix.size()] - 'a' + 'A')) + ":";
    rest = std::string_view(host).substr(prefix.size() + 1);
  } else {
    out = "Z:";
  }
  std::string text = Utf8ToCp1252(rest);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  out += text.empty() ? "\\" : text;
  return out;
}

}  // namespace qz::modpath
