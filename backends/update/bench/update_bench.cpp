// Verifying and installing a 16 MiB package: the agent's whole check (manifest, signature, the package
// over loopback from the scripted HTTP server, length and SHA-256, the archive read, every file written
// beside its target and renamed over it) against the floor of reading the same bytes from a file and
// hashing them, both measured in the same run: install_over_floor is what the agent adds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "kernel/drivemap.h"
#include "registry/registry.h"
#include "scripted_server.h"
#include "update_api.h"
#include "update_crypto.h"
#include "update_pack.h"
#include "win32.h"

namespace {

namespace fs = std::filesystem;
constexpr char kInstallDir[] = "C:\\Program Files\\Velor\\Ombrel";
constexpr char kAgentDir[] = "C:\\Program Files\\Velor\\AutoUpdate";
constexpr char kProduct[] = "VELOR_QZ_SR_330_XYZ";

// Converts to seconds as a double, so fractions of the clock's ticks are not rounded away when
// passes are added up.
double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Creates the key if it is missing. The size passed is one more than the text's, for the
// terminating zero.
void SetText(const char* path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

// Everything up to the loop is setup and stays out of the figures: a signed update on a local
// server, an agent installed with the matching public key, and a copy of the archive for the
// floor.
void BM_InstallA16MiBPackage(benchmark::State& state) {
  qztest::ScriptedHttpServer server("127.31.9.1");
  // A fixed seed gives the same package contents in each run, so runs can be compared.
  std::mt19937 random(7);
  std::vector<qzupdate::PackFile> files;
  // Four files of 4 << 20 bytes, 4 MiB each, make up the 16 MiB.
  for (int i = 0; i < 4; ++i) {
    std::string bytes(4u << 20, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    files.push_back({"module" + std::to_string(i) + ".dll", std::move(bytes)});
  }
  const std::string archive = qzupdate::BuildArchive(files);
  std::string privateKey, publicKey;
  qzupdate::GenerateKeyPair(privateKey, publicKey);
  // The manifest names the package's URL and is built from the archive, so the server and the
  // archive must exist first. A later change to either would no longer match it.
  const std::string manifest = qzupdate::BuildManifest(kProduct, "3.3.1.0", server.Url("/package.tar"), archive);
  server.SetFile("/manifest.ini", {.body = manifest});
  // The signature covers the manifest's exact text, so the same string has to be served and
  // signed.
  server.SetFile("/manifest.ini.sig", {.body = qzupdate::Sign(privateKey, manifest)});
  server.SetFile("/package.tar", {.body = archive});

  const fs::path agentFolder = qz::ToHostPath(kAgentDir);
  fs::create_directories(agentFolder);
  fs::copy_file(QZ_UPDATE_AGENT, agentFolder / "Update.DLL", fs::copy_options::overwrite_existing);
  // The temporary stream closes at the end of the statement, so the key is on disk before the
  // agent is loaded.
  std::ofstream(agentFolder / kUpdateKeyFile) << publicKey;
  fs::create_directories(qz::ToHostPath(kInstallDir));
  SetText("SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell", "AutoUpdateVersion", "3.3.0.0");
  SetText(kUpdateAgentKey, kUpdateUrlValue, server.Url("/manifest.ini"));
  const std::string floorFile = (fs::path(qz::ToHostPath("C:\\")) / "floor.tar").string();
  std::ofstream(floorFile, std::ios::binary) << archive;

  const HMODULE agent = LoadLibraryA((std::string(kAgentDir) + "\\Update.DLL").c_str());
  const auto setText = reinterpret_cast<PFN_UPDATE_SETTEXT>(GetProcAddress(agent, "UPDATE_SetText"));
  const auto info = reinterpret_cast<PFN_UPDATE_REGISTERINFO>(GetProcAddress(agent, "UPDATE_RegisterInfo"));
  const auto entry =
      reinterpret_cast<PFN_UPDATE_SETINSTALLEDREGENTRY>(GetProcAddress(agent, "UPDATE_SetInstalledRegEntry"));
  const auto run =
      reinterpret_cast<PFN_UPDATE_SYMANTECUPDATESOFTWARE>(GetProcAddress(agent, "UPDATE_SymantecUpdateSoftware"));
  // All four functions are checked before the first call; if one is missing, the benchmark ends
  // with an error and no figures.
  if (!setText || !info || !entry || !run) {
    state.SkipWithError("the agent did not load");
    return;
  }
  setText("", "", "", "", "", "", "", "", "", "", "", "");
  info(kProduct, kInstallDir, "3.3.0.0", "Update", "EN");
  entry(kInstallDir, "VELOR32XSTACK");

  double install = 0, floor = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The loop does not set the installed version back, so the later passes count only as long as
    // the agent installs the same package again.
    if (run(nullptr) != kUpdateInstalled) state.SkipWithError("the update was not installed");
    const auto t1 = std::chrono::steady_clock::now();
    // The floor is measured inside the same pass, so a slow spell of the machine tends to weigh on
    // both sides of the ratio.
    std::ifstream in(floorFile, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Keeps the compiler from dropping a hash whose result is not used.
    benchmark::DoNotOptimize(qzupdate::Sha256(bytes.str()));
    const auto t2 = std::chrono::steady_clock::now();
    install += Seconds(t1 - t0);
    floor += Seconds(t2 - t1);
  }
  FreeLibrary(agent);
  const double n = static_cast<double>(state.iterations());
  // The sums are in seconds, so they are divided by the passes and multiplied by 1000: 2 seconds
  // over 5 passes is 400 ms.
  state.counters["install_ms"] = install / n * 1e3;
  state.counters["floor_ms"] = floor / n * 1e3;
  // The ratio is taken from the totals, so the number of passes cancels out; a floor of zero gives
  // 0 and not a division by zero.
  state.counters["install_over_floor"] = floor > 0 ? install / floor : 0;
}
// The number of passes is fixed, so the library does not choose its own for so long a step.
BENCHMARK(BM_InstallA16MiBPackage)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
