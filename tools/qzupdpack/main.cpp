// qzupdpack: makes what an update server serves to the update agent.
//   qzupdpack keygen PRIVATE.pem PUBLIC.pem
//   qzupdpack pack --key PRIVATE.pem --product CODE --version V --url PACKAGE-URL --folder DIR --out OUTDIR
// `pack` writes OUTDIR/package.tar (every regular file under DIR, paths relative to it),
// OUTDIR/manifest.ini (the product's section) and OUTDIR/manifest.ini.sig (its Ed25519 signature).
// The private key never leaves the file it is given; the installer lays out only the public one.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "update_crypto.h"
#include "update_formats.h"
#include "update_pack.h"

namespace fs = std::filesystem;

namespace {

// Returns 2, so a caller can tell a bad command line from a failed run, which returns 1.
int Usage() {
  std::fprintf(stderr,
               "usage: qzupdpack keygen PRIVATE.pem PUBLIC.pem\n"
               "       qzupdpack pack --key PRIVATE.pem --product CODE --version V --url PACKAGE-URL --folder DIR "
               "--out OUTDIR\n");
  return 2;
}

// The size is checked before opening, so a file over the limit is refused without being loaded
// into memory.
bool ReadFile(const fs::path& path, std::string& out, uintmax_t limit) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > limit) return false;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  // An empty file still succeeds: inserting nothing sets the fail bit on text, not on in. A failed
  // open sets it on in without eof, so it returns false.
  return static_cast<bool>(in) || in.eof();
}

bool WriteFile(const fs::path& path, const std::string& bytes, bool secret = false) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing flushes the buffer, so a late write error, such as a full disk, shows in the stream
  // state returned below.
  out.close();
  if (secret) ::chmod(path.c_str(), 0600);
  return static_cast<bool>(out);
}

int Keygen(const char* privatePath, const char* publicPath) {
  std::string privatePem, publicPem;
  // The || chain stops at the first failure, so the public key is not written unless the private
  // one was.
  if (!qzupdate::GenerateKeyPair(privatePem, publicPem) || !WriteFile(privatePath, privatePem, true) ||
      !WriteFile(publicPath, publicPem)) {
    std::fprintf(stderr, "qzupdpack: cannot make the key pair\n");
    return 1;
  }
  return 0;
}

int Pack(const std::map<std::string, std::string>& args) {
  // Checked first because args.at() below throws on a missing key. Options outside this list are
  // ignored.
  for (const char* need : {"--key", "--product", "--version", "--url", "--folder", "--out"}) {
    if (!args.count(need)) return Usage();
  }
  // Only tests the form; the manifest gets the version text as typed.
  if (!qzupdate::ParseVersion(args.at("--version"))) {
    std::fprintf(stderr, "qzupdpack: the version is one to four dotted numbers of at most 65535\n");
    return 1;
  }
  std::string key;
  if (!ReadFile(args.at("--key"), key, qzupdate::kMaxKeyFileBytes)) {
    std::fprintf(stderr, "qzupdpack: cannot read the key %s\n", args.at("--key").c_str());
    return 1;
  }
  const fs::path folder = args.at("--folder");
  std::vector<qzupdate::PackFile> files;
  std::error_code ec;
  // The error_code forms do not throw: a missing folder or a failed step ends the loop with ec
  // set, which is tested after the archive is built.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_regular_file() follows links, so a link to a file needs its own test to be skipped.
    if (!it->is_regular_file() || it->is_symlink()) continue;
    qzupdate::PackFile f;
    // With folder /a/b, the file /a/b/bin/x is stored as bin/x, with forward slashes.
    f.path = fs::relative(it->path(), folder).generic_string();
    if (!ReadFile(it->path(), f.bytes, qzupdate::kMaxPackageBytes)) {
      std::fprintf(stderr, "qzupdpack: cannot read %s\n", it->path().c_str());
      return 1;
    }
    files.push_back(std::move(f));
  }
  // Directory order is unspecified; sorting makes the order of entries depend on the paths alone.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  const std::string archive = qzupdate::BuildArchive(files);
  // ec must be tested here too, since a walk cut short would otherwise yield an archive with files
  // left out.
  if (ec || archive.empty() || !qzupdate::ReadUstar(archive) || archive.size() > qzupdate::kMaxPackageBytes) {
    std::fprintf(stderr, "qzupdpack: the folder does not make a package (a path too long or unsafe, or too big)\n");
    return 1;
  }
  const std::string manifest =
      qzupdate::BuildManifest(args.at("--product"), args.at("--version"), args.at("--url"), archive);
  // Parsing it back for the same product comes before signing, so a manifest that the parser
  // refuses is never signed or written.
  if (!qzupdate::ParseManifest(manifest, args.at("--product"))) {
    std::fprintf(stderr, "qzupdpack: the manifest would be refused (check the URL)\n");
    return 1;
  }
  // The signature covers this exact string, so the same bytes must go into manifest.ini.
  const std::string signature = qzupdate::Sign(key, manifest);
  if (signature.empty()) {
    std::fprintf(stderr, "qzupdpack: %s is no Ed25519 private key\n", args.at("--key").c_str());
    return 1;
  }
  const fs::path out = args.at("--out");
  // ec is not tested here: if the directory cannot be made, the writes below fail and report it.
  fs::create_directories(out, ec);
  if (!WriteFile(out / "package.tar", archive) || !WriteFile(out / "manifest.ini", manifest) ||
      !WriteFile(out / "manifest.ini.sig", signature)) {
    std::fprintf(stderr, "qzupdpack: cannot write into %s\n", out.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "keygen") return Keygen(argv[2], argv[3]);
  // The program name, the command and whole option-value pairs give an even argc: six options make
  // 2 + 12 = 14. An odd count means an option without its value.
  if (argc >= 2 && std::string(argv[1]) == "pack" && argc % 2 == 0) {
    std::map<std::string, std::string> args;
    // A repeated option keeps its last value.
    for (int i = 2; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    return Pack(args);
  }
  return Usage();
}
