// A file sent between two conferencing managers (qzt120.dll, two machines on loopback in this process)
// until it is kept in the receiver's folder, as a ratio (over_floor) to a bare loopback TCP copy of the
// same bytes into a file, measured in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "com/connpt.h"
#include "com/nm.h"
#include "kernel/files.h"
#include "net/rootaddress.h"
#include "registry/registry.h"
#include "support/bench_timing.h"
#include "user/user.h"
#include "../tests/support/loopback.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kFileBytes = 8 << 20;
constexpr int kNet = 250;

// The size includes the terminating zero, which a REG_SZ value stores with its text.
void SetText(HKEY root, const char* path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  RegCreateKeyA(root, path, &key);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

// Returns as soon as the queue is empty, so a caller can test its own condition between calls.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Subscribes sink to source's events of interface I. The cookie is not kept, so nothing here ends
// the subscription; the sinks are Side objects that are never deleted.
template <class I>
void Advise(IUnknown* source, I* sink) {
  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  container->FindConnectionPoint(I::kIid, &point);
  point->Advise(sink, &cookie);
  point->Release();
  container->Release();
}

// Accepts every call and keeps the conference's file channel.
struct Side : qz::com::Object<INmManagerNotify>, INmConferenceNotify {
  // Both bases carry an IUnknown of their own, so the cast picks the part of the object that
  // matches the interface asked for. Other ids are left to Object.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == INmConferenceNotify::kIid) {
      *out = static_cast<INmConferenceNotify*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(iid, out);
  }
  // One override serves both bases, so references taken through either interface share Object's
  // count.
  ULONG AddRef() override { return Object::AddRef(); }
  ULONG Release() override { return Object::Release(); }
  HRESULT NmUI(int) override { return S_OK; }
  // Side b has no other place where it subscribes to its conference; without this its
  // ChannelChanged would not be called and `files` would stay null.
  HRESULT ConferenceCreated(INmConference* c) override {
    Advise<INmConferenceNotify>(c, this);
    return S_OK;
  }
  // Only the first call is kept, with a reference of its own, because Conference() polls and
  // accepts it after this callback has returned.
  HRESULT CallCreated(INmCall* c) override {
    if (ringing == nullptr) {
      ringing = c;
      c->AddRef();
    }
    return S_OK;
  }
  HRESULT StateChanged(int) override { return S_OK; }
  HRESULT MemberChanged(int, IUnknown*) override { return S_OK; }
  HRESULT ChannelChanged(int notify, INmChannel* channel) override {
    IID iid{};
    channel->GetInterface(&iid);
    // The null test keeps the first file channel and its single reference, even if the same
    // channel is announced again.
    if (notify == NM_CHANNEL_ADDED && iid == INmChannelFt::kIid && files == nullptr)
      channel->QueryInterface(INmChannelFt::kIid, reinterpret_cast<void**>(&files));
    return S_OK;
  }
  INmManager* manager = nullptr;
  INmChannelFt* files = nullptr;
  INmCall* ringing = nullptr;
};

// The sides are held by pointer, so a copy of the pair still refers to the same two objects that
// the managers notify.
struct Pair {
  Side* a = new Side;
  Side* b = new Side;
  INmConference* conference = nullptr;
  INmCall* call = nullptr;
  std::string received;
  bool ok = false;
};

std::string Address(int host) { return qztest::LoopbackAddress(qztest::LoopbackRange::T120, kNet, host); }

// The set-up runs once, on the first call; later calls get the same pair, a failed one included,
// which `ok` tells apart.
Pair& Conference() {
  static Pair pair = [] {
    Pair p;
    CoInitialize(nullptr);
    // The 10 is the length of "qzt120.dll" without its terminator.
    RegSetValueA(HKEY_CLASSES_ROOT, "CLSID\\{068B0700-718C-11D0-8B1A-00A0C91BC90E}\\InprocServer32", REG_SZ,
                 "qzt120.dll", 10);
    SetText(HKEY_CURRENT_USER, "Software\\Microsoft\\User Location Service\\Client", "User Name", "Ann");
    SetText(HKEY_CURRENT_USER, "Software\\Microsoft\\Conferencing\\Audio Control", "WaveIn Device Name", "Card");
    CreateDirectoryA("C:\\recv", nullptr);
    // Both managers share one registry value for the address, so it is written just ahead of each
    // creation; writing both first would leave only the last. `side` is a copied pointer, so the
    // manager stored through it reaches the pair.
    for (auto [side, host] : {std::pair{p.b, 2}, std::pair{p.a, 1}}) {
      SetText(HKEY_LOCAL_MACHINE, qz::net::kRootNetworkKey, qz::net::kRootAddressValue, Address(host));
      SetText(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Conferencing\\File Transfer", "Receive Directory", "C:\\recv");
      CoCreateInstance(CLSID_NmManager, nullptr, CLSCTX_INPROC_SERVER, INmManager::kIid,
                       reinterpret_cast<void**>(&side->manager));
      if (side->manager == nullptr) return p;
      Advise<INmManagerNotify>(side->manager, side);
      ULONG options = 0, caps = 0x31;
      side->manager->Initialize(&options, &caps);
    }
    p.a->manager->CreateConference(&p.conference, "bench", nullptr, 0x31);
    Advise<INmConferenceNotify>(p.conference, p.a);
    p.a->manager->CreateCall(&p.call, NM_CALL_T120, NM_ADDR_IP, Address(2).c_str(), p.conference);
    // Waits at least two seconds in 1 ms naps before giving up, and stops early once both sides
    // hold a file channel.
    for (int i = 0; i < 2000 && (p.a->files == nullptr || p.b->files == nullptr); ++i) {
      Pump();
      int state = 0;
      // `ringing` is not cleared after the call is accepted, so its state is asked each time and
      // Accept is called only while it still rings.
      if (p.b->ringing != nullptr && SUCCEEDED(p.b->ringing->GetState(&state)) && state == NM_CALL_RING)
        p.b->ringing->Accept();
      usleep(1000);
    }
    std::string bytes(kFileBytes, '\0');
    // The first term repeats every 256 bytes; the second shifts it by one every 4096, so
    // neighbouring blocks differ: byte 0 is 0 and byte 4096 is 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 12));
    std::ofstream(qz::ToHostPath("C:\\payload.bin"), std::ios::binary) << bytes;
    p.received = qz::ToHostPath("C:\\recv\\payload.bin");
    p.ok = p.a->files != nullptr;
    return p;
  }();
  return pair;
}

// The floor: the same bytes over a loopback TCP connection into a file, read from a file first.
void TcpCopy(const std::string& from, const std::string& to) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, Address(3).c_str(), &a.sin_addr);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // The port was bound as 0, so the kernel chose one; reading the address back gives connect the
  // real port.
  socklen_t length = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  // Listening before the thread starts lets connect succeed even if accept has not been reached
  // yet.
  listen(listener, 1);
  std::thread receiver([&] {
    const int fd = accept(listener, nullptr, nullptr);
    FILE* out = std::fopen(to.c_str(), "wb");
    char buffer[64 * 1024];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) std::fwrite(buffer, 1, static_cast<size_t>(n), out);
    std::fclose(out);
    close(fd);
  });
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  FILE* in = std::fopen(from.c_str(), "rb");
  char buffer[32 * 1024];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) send(fd, buffer, n, MSG_NOSIGNAL);
  std::fclose(in);
  // Closing the sending end makes the receiver's recv return 0 and end its loop; joining before
  // this would wait forever.
  close(fd);
  receiver.join();
  close(listener);
}

void BM_FileTransferOverTcpCopy(benchmark::State& state) {
  Pair& p = Conference();
  if (!p.ok) return state.SkipWithError("the two managers did not meet");
  const std::string payload = qz::ToHostPath("C:\\payload.bin");
  const std::string copy = qz::ToHostPath("C:\\copy.bin");
  bool lost = false;
  // Beyond the five counted iterations, RunOverFloor runs five more rounds of each body. A
  // transfer of 20 ms gives 1e6 / 2e7, which truncates to 0 and is clamped to a batch of one.
  qzbench::RunOverFloor(
      state,
      [&] {
        // The file left by the previous transfer must go first, or the wait below would end at
        // once and time nothing.
        fs::remove(p.received);
        IUnknown* transfer = nullptr;
        if (FAILED(p.a->files->SendFile(&transfer, nullptr, "C:\\payload.bin", 0))) lost = true;
        if (transfer) transfer->Release();
        // Gives up after 20000 naps of 200 µs, at least four seconds. The nap also bounds how
        // finely the arrival is seen.
        for (int i = 0; i < 20000 && !fs::exists(p.received); ++i)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The size is read as soon as the name exists, so a file that shows up before it is
        // complete counts as lost. `lost` stays set across calls and is reported after the run.
        lost |= !fs::exists(p.received) || fs::file_size(p.received) != kFileBytes;
      },
      [&] { TcpCopy(payload, copy); }, 5);
  if (lost) state.SkipWithError("a file did not arrive whole");
  // Counts only the benchmark loop, 5 × 8 MiB = 40 MiB; the later rounds are timed outside it.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_FileTransferOverTcpCopy)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
