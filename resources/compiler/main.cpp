// qzrc: the resource compiler, run by the build.
//
//   qzrc compile [-I dir]... --out module.lrc [--ids ids.txt] [--depfile file.d] script.rc
//   qzrc check --ids ids.txt --header resource_ids.h [-I dir]... (--scan path)...
// compile writes the container and, with --ids, the list of what it made; check fails (exit 1) when
// code under the scanned paths names an id of the header that the module lacks (the tests, bench
// and fuzz folders found inside a scanned folder are not the program's code and are passed over).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "rccompiler.h"
#include "rcidcheck.h"

namespace {

int Usage(const std::string& why) {
  std::fprintf(stderr, "qzrc: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: qzrc compile [-I dir]... --out FILE [--ids FILE] [--depfile FILE] SCRIPT\n"
               "       qzrc check --ids FILE --header FILE [-I dir]... (--scan PATH)...\n");
  return 2;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  // Written beside and renamed, so an interrupted build never leaves half a module.
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

std::string ReadText(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool IsSourceFile(const std::filesystem::path& p) {
  static const std::set<std::string> kExt = {".cpp", ".cc", ".h", ".hpp"};
  return kExt.count(p.extension().string()) > 0;
}

// Tests, benchmarks and fuzz targets build resource containers of their own, so the names and ids
// they use are not the program's.
bool IsProgramCode(const std::filesystem::path& p) {
  for (const auto& part : p)
    if (part == "tests" || part == "bench" || part == "fuzz") return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  std::string command = argv[1];
  std::vector<std::string> includes, scans;
  std::string out, ids, depfile, header, script;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) return {};
      return argv[++i];
    };
    if (arg == "-I")
      includes.push_back(value());
    else if (arg == "--out")
      out = value();
    else if (arg == "--ids")
      ids = value();
    else if (arg == "--depfile")
      depfile = value();
    else if (arg == "--header")
      header = value();
    else if (arg == "--scan")
      scans.push_back(value());
    else if (!arg.empty() && arg[0] != '-' && script.empty())
      script = arg;
    else
      return Usage("unknown argument " + arg);
  }
  try {
    if (command == "compile") {
      if (out.empty() || script.empty()) return Usage("compile needs --out and a script");
      std::vector<std::string> used;
      qz::rc::FileLoader base = qz::rc::FileSystemLoader(includes);
      qz::rc::FileLoader loader = [&](const std::string& name, const std::string& from, std::string* resolved) {
        std::string path;
        auto text = base(name, from, &path);
        if (text) used.push_back(path);
        if (resolved) *resolved = path;
        return text;
      };
      qz::rc::CompiledModule module = qz::rc::Compile(script, loader);
      std::vector<uint8_t> bytes = qz::rc::BuildContainer(module);
      if (!WriteFile(out, std::string(bytes.begin(), bytes.end()))) return Usage("cannot write " + out);
      if (!ids.empty() && !WriteFile(ids, qz::rc::ListIds(module))) return Usage("cannot write " + ids);
      if (!depfile.empty()) {
        std::string dep = out + ":";
        for (const std::string& p : used) dep += " " + std::filesystem::absolute(p).string();
        if (!WriteFile(depfile, dep + "\n")) return Usage("cannot write " + depfile);
      }
      return 0;
    }
    if (command == "check") {
      if (ids.empty() || header.empty() || scans.empty()) return Usage("check needs --ids, --header and --scan");
      bool ok = false;
      std::string list = ReadText(ids, &ok);
      if (!ok) return Usage("cannot read " + ids);
      // The header's numbers, read by the compiler's own preprocessor.
      qz::rc::Lexer lexer(qz::rc::FileSystemLoader(includes));
      lexer.Run(header);
      std::vector<std::pair<std::string, uint32_t>> numbers;
      for (const auto& [name, m] : lexer.Macros())
        if (m.body.size() == 1 && m.body[0].kind == qz::rc::Token::kNumber)
          numbers.emplace_back(name, m.body[0].number);
      std::vector<qz::rc::SourceFile> sources;
      for (const std::string& s : scans) {
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(s, ec)) {
          for (const auto& e : std::filesystem::recursive_directory_iterator(s, ec))
            if (e.is_regular_file() && IsSourceFile(e.path()) &&
                IsProgramCode(std::filesystem::relative(e.path(), s, ec)))
              files.push_back(e.path());
        } else {
          files.emplace_back(s);
        }
        for (const auto& f : files) {
          if (std::filesystem::equivalent(f, header, ec)) continue;
          std::string text = ReadText(f.string(), &ok);
          if (!ok) return Usage("cannot read " + f.string());
          sources.push_back({f.string(), std::move(text)});
        }
      }
      auto faults = qz::rc::CheckIds(list, numbers, sources);
      for (const std::string& f : faults) std::fprintf(stderr, "%s\n", f.c_str());
      return faults.empty() ? 0 : 1;
    }
    return Usage("unknown command " + command);
  } catch (const qz::rc::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
