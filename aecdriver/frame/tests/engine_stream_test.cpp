// The streaming engine driven through the driver with real IRPs: the render path in the writer's
// thread, the capture path on the worker, priming, requests in pieces, states, cancellation and the
// statuses of malformed requests.
#include <algorithm>
#include <cstring>

#include "engine_fixture.h"
#include "kernelmode/ksintf.h"

namespace enginetest {
namespace {

std::vector<SHORT> Zeros(size_t n) { return std::vector<SHORT>(n, 0); }

std::vector<SHORT> Concat(std::initializer_list<std::vector<SHORT>> parts) {
  std::vector<SHORT> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Pass-through with and without the echo canceller (CALLCORE 0, and the canceller in mode 4): the
// samples come out whole and in order, behind the 80 zeros each side primes at its first completion.
// Render writes go down with their own samples first (the zeros are queued once the first write is
// done); capture reads get the zeros first.
TEST_F(Engine, PassThroughKeepsEverySampleInOrderBehindThePrimingZeros) {
  struct Case {
    const char* label;
    DWORD callCore;
    DWORD setMode;
  };
  for (const Case c : {Case{"no canceller", 0, 0}, Case{"canceller in pass-through", 1, 4}}) {
    SCOPED_TRACE(c.label);
    SetDword("CALLCORE", c.callCore);
    SetDword("SETMODE", c.setMode);
    Open();
    Run(3);
    Run(0);
    constexpr int kRequests = 12;
    constexpr size_t kFrame = 240;
    std::vector<SHORT> played;
    std::vector<SHORT> heard;
    for (int i = 0; i < kRequests; ++i) {
      auto w = Request::Of(Ramp(100 + i * static_cast<int>(kFrame), kFrame));
      auto r = Request::Of(Ramp(-20000 + i * static_cast<int>(kFrame), kFrame));
      Write(*w);
      Read(*r);
      ASSERT_TRUE(w->Wait()) << i;
      ASSERT_TRUE(r->Wait()) << i;
      ASSERT_EQ(w->status(), STATUS_SUCCESS) << i;
      ASSERT_EQ(r->status(), STATUS_SUCCESS) << i;
      played.insert(played.end(), w->data.begin(), w->data.end());
      heard.insert(heard.end(), r->data.begin(), r->data.end());
    }
    const size_t total = kRequests * kFrame;
    EXPECT_EQ(played, Concat({Ramp(100, kFrame), Zeros(80), Ramp(100 + kFrame, total - kFrame - 80)}));
    EXPECT_EQ(heard, Concat({Zeros(80), Ramp(-20000, total - 80)}));
    SetState(0, KSSTATE_STOP);
    SetState(3, KSSTATE_STOP);
    CloseAll();
  }
  EXPECT_EQ(StreamsOf(host_.render(), IOCTL_KS_WRITE_STREAM), 24u);
}

// The stream holds every sample the requests carried, in order, with the 80 priming zeros in one run
// somewhere (after whatever was taken in before the side's first completion; a stream shorter than
// that ends inside the run). The ramps never reach 0, so the zeros stand out.
void ExpectWholeWithOnePrimingRun(const std::vector<SHORT>& out, const std::vector<SHORT>& in) {
  std::vector<SHORT> rest = out;
  const auto zero = std::find(rest.begin(), rest.end(), SHORT{0});
  const auto run = std::min<std::ptrdiff_t>(80, rest.end() - zero);
  ASSERT_TRUE(std::all_of(zero, zero + run, [](SHORT v) { return v == 0; })) << "priming run broken";
  ASSERT_TRUE(run == 80 || zero + run == rest.end()) << "priming run short";
  rest.erase(zero, zero + run);
  ASSERT_LE(rest.size(), in.size());
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), in.begin())) << "samples lost, repeated or reordered";
}

// Requests of many sizes, several over one 2048-sample chunk, are cut into blocks and filled back in
// pieces: each comes down with its own DataUsed, and the stream is whole. A request that fills all
// six chunks of its direction is taken alone; one larger than that is refused at once.
TEST_F(Engine, RequestsOfEverySizeAreProcessedInPiecesAndComeOutWhole) {
  SetDword("CALLCORE", 0);
  for (size_t n : {size_t{1}, size_t{59}, size_t{250}, size_t{2048}, size_t{2049}, size_t{5000}}) {
    SCOPED_TRACE(n);
    Open();
    Run(3);
    Run(0);
    std::vector<std::unique_ptr<Request>> writes;
    std::vector<std::unique_ptr<Request>> reads;
    std::vector<SHORT> wrote;
    std::vector<SHORT> mic;
    for (int i = 0; i < 4; ++i) {
      writes.push_back(Request::Of(Ramp(1 + i * static_cast<int>(n) % 20000, n)));
      wrote.insert(wrote.end(), writes.back()->data.begin(), writes.back()->data.end());
      const NTSTATUS w = Write(*writes.back());
      EXPECT_TRUE(w == STATUS_PENDING || w == STATUS_SUCCESS) << w;
      reads.push_back(Request::Of(Ramp(3 + i * static_cast<int>(n) % 20000, n)));
      mic.insert(mic.end(), reads.back()->data.begin(), reads.back()->data.end());
      EXPECT_EQ(Read(*reads.back()), STATUS_PENDING);
    }
    // The capture side is always ahead by its priming zeros, so every read comes back.
    std::vector<SHORT> heard;
    for (auto& r : reads) {
      ASSERT_TRUE(r->Wait());
      EXPECT_EQ(r->status(), STATUS_SUCCESS);
      EXPECT_EQ(r->header.DataUsed, n * sizeof(SHORT));
      heard.insert(heard.end(), r->data.begin(), r->data.end());
    }
    ExpectWholeWithOnePrimingRun(heard, mic);
    EXPECT_TRUE(
        std::all_of(heard.begin(), heard.begin() + std::min<size_t>(80, heard.size()), [](SHORT v) { return v == 0; }));
    // Writes come back in order; a last one may wait for samples still to come.
    std::vector<SHORT> played;
    size_t done = 0;
    for (auto& w : writes) {
      if (!w->Done()) break;
      ASSERT_TRUE(w->Wait());
      EXPECT_EQ(w->status(), STATUS_SUCCESS);
      played.insert(played.end(), w->data.begin(), w->data.end());
      ++done;
    }
    // Writes smaller than a block wait until their direction holds one.
    EXPECT_GE(done, n * writes.size() >= 60 ? 3u : 0u);
    ExpectWholeWithOnePrimingRun(played, wrote);
    SetState(3, KSSTATE_STOP);
    for (size_t i = done; i < writes.size(); ++i) {
      ASSERT_TRUE(writes[i]->Wait());
      EXPECT_EQ(writes[i]->status(), STATUS_CANCELLED);
    }
    CloseAll();
  }
  for (const kshost::Received& r : host_.render().received()) {
    for (const KSSTREAM_HEADER& h : r.headers) EXPECT_LE(h.DataUsed, h.FrameExtent);
  }
  Open();
  Run(3);
  auto whole = Request::Of(Ramp(1, 6 * 2048));
  EXPECT_EQ(Write(*whole), STATUS_PENDING);  // 48 samples short of a block
  auto more = Request::Of(Ramp(1, 6 * 2048));
  EXPECT_EQ(Write(*more), STATUS_INSUFFICIENT_RESOURCES);
  ASSERT_TRUE(more->Wait());
  SetState(3, KSSTATE_STOP);
  ASSERT_TRUE(whole->Wait());
  EXPECT_EQ(whole->status(), STATUS_CANCELLED);
  // One sample more than the six chunks hold.
  Run(3);
  auto big = Request::Of(Ramp(1, 6 * 2048 + 1));
  EXPECT_EQ(Write(*big), STATUS_INVALID_BUFFER_SIZE);
  ASSERT_TRUE(big->Wait());
  EXPECT_EQ(big->status(), STATUS_INVALID_BUFFER_SIZE);
  EXPECT_EQ(big->data, Ramp(1, 6 * 2048 + 1));
}

// Two channels are averaged (truncating toward zero) for processing and duplicated back into both
// channels of the same buffer, on both paths.
TEST_F(Engine, StereoIsAveragedForProcessingAndDuplicatedBack) {
  SetDword("CALLCORE", 0);
  Open(2);
  Run(3);
  Run(0);
  // (left, right) pairs and their mono sample.
  const SHORT pairs[][3] = {
      {-3, 0, -1},        {5, 8, 6}, {-7, -8, -7}, {32767, 32767, 32767}, {-32768, -32768, -32768},
      {-32768, 32767, 0}, {1, -2, 0}};
  constexpr size_t kFrames = 240;
  std::vector<SHORT> stereo(2 * kFrames);
  std::vector<SHORT> mono(kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    const SHORT* p = pairs[i % std::size(pairs)];
    stereo[2 * i] = p[0];
    stereo[2 * i + 1] = p[1];
    mono[i] = p[2];
  }
  auto w = Request::Of(stereo);
  EXPECT_EQ(Write(*w), STATUS_PENDING);
  ASSERT_TRUE(w->Wait());
  EXPECT_EQ(w->status(), STATUS_SUCCESS);
  auto r = Request::Of(stereo);
  EXPECT_EQ(Read(*r), STATUS_PENDING);
  ASSERT_TRUE(r->Wait());
  EXPECT_EQ(r->status(), STATUS_SUCCESS);
  for (size_t i = 0; i < kFrames; ++i) {
    // The write's own samples; the read's after its 80 priming frames.
    EXPECT_EQ(w->data[2 * i], mono[i]) << i;
    EXPECT_EQ(w->data[2 * i + 1], mono[i]) << i;
    const SHORT heard = i < 80 ? 0 : mono[i - 80];
    EXPECT_EQ(r->data[2 * i], heard) << i;
    EXPECT_EQ(r->data[2 * i + 1], heard) << i;
  }
  EXPECT_EQ(r->header.DataUsed, 2 * kFrames * sizeof(SHORT));
}

// STOP on pin 3 cancels the writes it holds; the next RUN starts over, priming included. A write
// cancelled by its client is dropped with its samples, and the next write gets exactly its own.
TEST_F(Engine, QueuedWritesAreCancelledByStopAndByTheirClient) {
  SetDword("CALLCORE", 0);
  Open();
  Run(3);
  auto held = Request::Of(Ramp(1, 250));
  EXPECT_EQ(Write(*held), STATUS_PENDING);
  EXPECT_FALSE(held->Done());
  SetState(3, KSSTATE_STOP);
  ASSERT_TRUE(held->Wait());
  EXPECT_EQ(held->status(), STATUS_CANCELLED);
  EXPECT_EQ(StreamsOf(host_.render(), IOCTL_KS_WRITE_STREAM), 0u);

  Run(3);
  auto first = Request::Of(Ramp(1000, 250));
  EXPECT_EQ(Write(*first), STATUS_PENDING);
  ASSERT_FALSE(first->Done());
  EXPECT_TRUE(IoCancelIrp(first->irp));
  ASSERT_TRUE(first->Wait());
  EXPECT_EQ(first->status(), STATUS_CANCELLED);
  const std::vector<SHORT> left = first->data;
  auto second = Request::Of(Ramp(2000, 250));
  auto third = Request::Of(Ramp(3000, 250));
  Write(*second);
  Write(*third);
  ASSERT_TRUE(second->Wait());
  EXPECT_EQ(second->status(), STATUS_SUCCESS);
  EXPECT_EQ(second->data, Ramp(2000, 250));
  EXPECT_EQ(first->data, left) << "a cancelled request's buffer was written after it came back";
  // The third is filled behind the priming zeros queued when the second came back.
  ASSERT_TRUE(third->Wait());
  EXPECT_EQ(third->status(), STATUS_SUCCESS);
  EXPECT_EQ(StreamsOf(host_.render(), IOCTL_KS_WRITE_STREAM), 2u);
}

// Outside RUN a write goes straight down as it is, and the ring is not fed; a read the capture pin
// completes after a STOP comes back as that pin filled it; before the first start a read is processed.
TEST_F(Engine, OutsideRunRequestsPassUnprocessed) {
  SetDword("CALLCORE", 0);
  Open();
  auto w = Request::Of(Ramp(1, 250));
  EXPECT_EQ(Write(*w), STATUS_SUCCESS);
  ASSERT_TRUE(w->Wait());
  EXPECT_EQ(w->data, Ramp(1, 250));
  EXPECT_EQ(StreamsOf(host_.render(), IOCTL_KS_WRITE_STREAM), 1u);

  auto fresh = Request::Of(Ramp(1, 240));
  EXPECT_EQ(Read(*fresh), STATUS_PENDING);
  ASSERT_TRUE(fresh->Wait());
  EXPECT_EQ(fresh->data, Concat({Zeros(80), Ramp(1, 160)})) << "never started: processed";
  Run(0);
  SetState(0, KSSTATE_STOP);
  auto stopped = Request::Of(Ramp(1, 240));
  EXPECT_EQ(Read(*stopped), STATUS_PENDING);
  ASSERT_TRUE(stopped->Wait());
  EXPECT_EQ(stopped->status(), STATUS_SUCCESS);
  EXPECT_EQ(stopped->data, Ramp(1, 240));
}

// Stream headers and buffers of every shape get their status, and every request comes back exactly
// once (a second completion stops the kernel). Malformed headers are refused before anything goes
// down; what only the engine cannot take (several headers, a sample buffer at an odd address) is
// refused when it would be taken in, and passed on as it is outside RUN.
TEST_F(Engine, MalformedStreamRequestsGetTheirStatus) {
  Open();
  std::vector<SHORT> samples(600, 7);
  BYTE* odd = reinterpret_cast<BYTE*>(samples.data()) + 1;
  constexpr ULONG kHeader = sizeof(KSSTREAM_HEADER);
  KSSTREAM_HEADER good{};
  good.Size = kHeader;
  good.FrameExtent = 480;
  good.DataUsed = 480;
  good.Data = samples.data();
  struct Case {
    const char* label;
    ULONG length;  // of the header buffer
    ULONG offset;  // of the header buffer in its (8-aligned) storage
    int headers;   // copies of `header` laid out
    KSSTREAM_HEADER header;
    NTSTATUS writeRunning;
    NTSTATUS writeStopped;
    NTSTATUS readRunning;
  };
  auto with = [&](auto change) {
    KSSTREAM_HEADER h = good;
    change(h);
    return h;
  };
  const NTSTATUS kSize = STATUS_INVALID_BUFFER_SIZE;
  const NTSTATUS kUser = STATUS_INVALID_USER_BUFFER;
  const Case cases[] = {
      {"no header", 0, 0, 0, good, kSize, kSize, kSize},
      {"one byte short", kHeader - 1, 0, 1, good, kSize, kSize, kSize},
      {"one byte over", kHeader + 1, 0, 1, good, kSize, kSize, kSize},
      {"header size not its own", 64, 0, 1, with([](auto& h) { h.Size = 64; }), kSize, kSize, kSize},
      {"DataUsed past the extent", kHeader, 0, 1, with([](auto& h) { h.DataUsed = 482; }), kSize, kSize, kSize},
      {"frame without a buffer", kHeader, 0, 1, with([](auto& h) { h.Data = nullptr; }), kUser, kUser, kUser},
      {"header misaligned", kHeader, 4, 1, good, kUser, kUser, kUser},
      {"two headers", 2 * kHeader, 0, 2, good, kSize, STATUS_SUCCESS, kSize},
      {"samples at an odd address", kHeader, 0, 1, with([&](auto& h) { h.Data = odd; }), kUser, STATUS_SUCCESS, kUser},
      {"odd DataUsed", kHeader, 0, 1, with([](auto& h) { h.FrameExtent = 482, h.DataUsed = 481; }), STATUS_SUCCESS,
       STATUS_SUCCESS, STATUS_SUCCESS},
      {"empty frame", kHeader, 0, 1, with([](auto& h) { h.FrameExtent = h.DataUsed = 0, h.Data = nullptr; }),
       STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS},
  };
  auto send = [&](const Case& c, ULONG pin, ULONG code) {
    std::vector<uint64_t> storage(64);
    Request r;
    auto* at = reinterpret_cast<BYTE*>(storage.data()) + c.offset;
    for (int i = 0; i < c.headers; ++i) std::memcpy(at + i * kHeader, &c.header, kHeader);
    r.buffer = at;
    r.length = c.length;
    Submit(pins_[pin], code, r);
    EXPECT_TRUE(r.Wait()) << c.label;
    return r.status();
  };
  Run(3);
  Run(0);
  for (const Case& c : cases) {
    EXPECT_EQ(send(c, 3, IOCTL_KS_WRITE_STREAM), c.writeRunning) << c.label;
    EXPECT_EQ(send(c, 0, IOCTL_KS_READ_STREAM), c.readRunning) << c.label;
  }
  SetState(3, KSSTATE_STOP);
  for (const Case& c : cases) EXPECT_EQ(send(c, 3, IOCTL_KS_WRITE_STREAM), c.writeStopped) << c.label;
  // The samples the engine took stay where they were, behind what was refused.
  auto after = Request::Of(Ramp(1, 240));
  Write(*after);
  ASSERT_TRUE(after->Wait());
  EXPECT_EQ(after->status(), STATUS_SUCCESS);
}

// A ramp of the stand-in microphone: each sample one more than the last (32767 is followed by 1).
bool IsRamp(const std::vector<SHORT>& v) {
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i] != (v[i - 1] == 32767 ? 1 : v[i - 1] + 1)) return false;
  }
  return true;
}

// Reads held by a capture pin that streams on the sample clock. Sixteen carry a work record and are
// processed; those beyond go down and back unprocessed. A read the capture pin fails or cancels, or
// that its client cancels while it is down, gives its record back, so after more such reads than
// there are records, reads are still processed.
TEST_F(Engine, WorkRecordsGoWithReadsAndComeBackWhateverTheOutcome) {
  SetDword("CALLCORE", 0);
  Open();
  Run(0);
  host_.capture().Stream(&clock_, {}, &mic_);
  ASSERT_EQ(host_.SetState(host_.capture().handle(), KSSTATE_RUN).status, STATUS_SUCCESS);
  constexpr size_t kFrame = 240;
  auto batch = [&](int n) {
    std::vector<std::unique_ptr<Request>> reads;
    for (int i = 0; i < n; ++i) {
      reads.push_back(Request::Of(Zeros(kFrame)));
      EXPECT_EQ(Read(*reads.back()), STATUS_PENDING) << i;
    }
    return reads;
  };

  auto reads = batch(20);
  clock_.Advance(20 * kFrame);
  std::vector<SHORT> processed;
  for (size_t i = 0; i < reads.size(); ++i) {
    ASSERT_TRUE(reads[i]->Wait()) << i;
    ASSERT_EQ(reads[i]->status(), STATUS_SUCCESS) << i;
    if (i < 16) processed.insert(processed.end(), reads[i]->data.begin(), reads[i]->data.end());
  }
  // The first sixteen behind the priming zeros, the rest each with its own microphone samples.
  EXPECT_EQ(std::vector<SHORT>(processed.begin(), processed.begin() + 80), Zeros(80));
  EXPECT_TRUE(IsRamp(std::vector<SHORT>(processed.begin() + 80, processed.end())));
  EXPECT_EQ(processed[80], kshost::RampSample(0));
  for (size_t i = 16; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i]->data.front(), kshost::RampSample(i * kFrame)) << i;
    EXPECT_TRUE(IsRamp(reads[i]->data)) << i;
  }

  // Twenty reads that do not come back filled: half cancelled by their client, half by the capture
  // pin's STOP.
  reads = batch(20);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(IoCancelIrp(reads[i]->irp)) << i;
  ASSERT_EQ(host_.SetState(host_.capture().handle(), KSSTATE_STOP).status, STATUS_SUCCESS);
  for (auto& r : reads) {
    ASSERT_TRUE(r->Wait());
    EXPECT_EQ(r->status(), STATUS_CANCELLED);
  }
  SetState(0, KSSTATE_STOP);
  Run(0);
  ASSERT_EQ(host_.SetState(host_.capture().handle(), KSSTATE_RUN).status, STATUS_SUCCESS);
  reads = batch(16);
  clock_.Advance(16 * kFrame);
  processed.clear();
  for (auto& r : reads) {
    ASSERT_TRUE(r->Wait());
    ASSERT_EQ(r->status(), STATUS_SUCCESS);
    processed.insert(processed.end(), r->data.begin(), r->data.end());
  }
  EXPECT_EQ(std::vector<SHORT>(processed.begin(), processed.begin() + 80), Zeros(80)) << "reads went unprocessed";
  EXPECT_TRUE(IsRamp(std::vector<SHORT>(processed.begin() + 80, processed.end())));
  ASSERT_EQ(host_.SetState(host_.capture().handle(), KSSTATE_STOP).status, STATUS_SUCCESS);
}

// A host that closes pin 0 while one of its reads is still with the capture pin: the read comes back
// later to a driver whose pin is gone, and goes on to its client as the capture pin filled it.
TEST_F(Engine, AReadBackAfterItsPinClosedGoesToItsClientUnprocessed) {
  SetDword("CALLCORE", 0);
  Open();
  Run(0);
  host_.capture().Stream(&clock_, {}, &mic_);
  ASSERT_EQ(host_.SetState(host_.capture().handle(), KSSTATE_RUN).status, STATUS_SUCCESS);
  auto r = Request::Of(Zeros(240));
  EXPECT_EQ(Read(*r), STATUS_PENDING);
  // Unlike the I/O manager, this host lets the pin's file object go with the read still out.
  ObDereferenceObject(r->file);
  r->file = nullptr;
  EXPECT_EQ(host_.Close(pins_[0]), STATUS_SUCCESS);
  pins_[0] = nullptr;
  clock_.Advance(240);
  ASSERT_TRUE(r->Wait());
  EXPECT_EQ(r->status(), STATUS_SUCCESS);
  EXPECT_EQ(r->data.front(), kshost::RampSample(0));
  EXPECT_TRUE(IsRamp(r->data));
  ASSERT_EQ(host_.SetState(host_.capture().handle(), KSSTATE_STOP).status, STATUS_SUCCESS);
}

// A read's header rewritten by its client while the read is down at the capture pin, to a larger frame
// in a tiny buffer: the driver and the pin below it go by the header as it was probed, and the client
// gets that header back with the samples in the buffer it described.
TEST_F(Engine, AHeaderRewrittenAfterItsProbeChangesNothing) {
  SetDword("CALLCORE", 0);
  Open();
  Run(3);
  Run(0);
  host_.capture().Stream(&clock_, {}, &mic_);
  ASSERT_EQ(host_.SetState(host_.capture().handle(), KSSTATE_RUN).status, STATUS_SUCCESS);
  auto r = Request::Of(Zeros(240));
  std::vector<SHORT> tiny(2, 55);
  EXPECT_EQ(Read(*r), STATUS_PENDING);
  r->header.FrameExtent = 4800;
  r->header.DataUsed = 0;
  r->header.Data = tiny.data();
  clock_.Advance(480);
  ASSERT_TRUE(r->Wait());
  EXPECT_EQ(r->status(), STATUS_SUCCESS);
  EXPECT_EQ(r->header.Data, r->data.data());
  EXPECT_EQ(r->header.FrameExtent, 480u);
  EXPECT_EQ(r->header.DataUsed, 480u);
  EXPECT_EQ(tiny, std::vector<SHORT>(2, 55));
  EXPECT_EQ(r->data.back(), kshost::RampSample(159)) << "behind the priming zeros, in the buffer that was probed";
  ASSERT_EQ(host_.SetState(host_.capture().handle(), KSSTATE_STOP).status, STATUS_SUCCESS);
}

// Headers whose sizes disagree with their buffers: refused with the probe's status, or processed within
// the bytes the probe locked.
TEST_F(Engine, HeadersThatDisagreeWithTheirBuffers) {
  Open();
  Run(3);
  Run(0);
  std::vector<SHORT> buffer(240, 9);
  const auto top = reinterpret_cast<void*>(~uintptr_t{0} - 63);
  struct Case {
    const char* label;
    void* data;
    ULONG extent, used;
    NTSTATUS status;
  } cases[] = {
    {"DataUsed above FrameExtent", buffer.data(), 480, 482, STATUS_INVALID_BUFFER_SIZE},
    {"a frame that wraps the address space", top, 480, 480, STATUS_ACCESS_VIOLATION},
    {"an empty frame with a buffer", buffer.data(), 0, 0, STATUS_SUCCESS},
    {"odd sizes", buffer.data(), 479, 479, STATUS_SUCCESS},
#if defined(__SANITIZE_ADDRESS__)
    // Only a sanitizer knows where a heap buffer ends; a real probe faults on the unmapped page.
    {"FrameExtent above the buffer", buffer.data(), 4800, 480, STATUS_ACCESS_VIOLATION},
#endif
  };
  for (const Case& c : cases) {
    for (ULONG code : {IOCTL_KS_WRITE_STREAM, IOCTL_KS_READ_STREAM}) {
      Request r;
      r.header.Size = sizeof(KSSTREAM_HEADER);
      r.header.Data = c.data;
      r.header.FrameExtent = c.extent;
      r.header.DataUsed = c.used;
      Submit(pins_[code == IOCTL_KS_WRITE_STREAM ? 3 : 0], code, r);
      ASSERT_TRUE(r.Wait()) << c.label;
      EXPECT_EQ(r.status(), c.status) << c.label << (code == IOCTL_KS_WRITE_STREAM ? " (write)" : " (read)");
    }
  }
}

// The echo-reference ring as the ring statistics block shows it (held, overflow count, underflow
// samples, read calls, write calls), with the canceller in pass-through so nothing else moves it.
class EngineRing : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    ASSERT_EQ(qz::kernelmode::InstallKsIntf(), STATUS_SUCCESS);
  }
  void TearDown() override {
    CloseAll();
    qz::kernelmode::RemoveKsIntf();
    Engine::TearDown();
  }
  std::vector<ULONG> Counters() {
    const GUID ringBlock = {0x9A9E74A2, 0xF9F3, 0x11D1, {0x8F, 0xC1, 0x00, 0xA0, 0xC9, 0x72, 0x2B, 0x13}};
    for (const qz::kernelmode::KsIntfBlock& b : qz::kernelmode::KsIntfBlocks()) {
      if (!(b.identifier == ringBlock)) continue;
      ULONG size = 0;
      const BYTE* at = qz::kernelmode::KsIntfResolveBlockId(b.id, &size);
      if (at == nullptr || size < 20) break;
      std::vector<ULONG> words(5);
      std::memcpy(words.data(), at, 20);
      return words;
    }
    ADD_FAILURE() << "no ring statistics block";
    return {};
  }
  void Play(size_t n) {
    auto w = Request::Of(Ramp(1, n));
    Write(*w);
    ASSERT_TRUE(w->Done()) << "a write filled at once goes down in the writer's thread";
    ASSERT_TRUE(w->Wait());
  }
  // One read, and the worker done with every block it could cut (PAUSE waits for the capture mutex).
  void Hear(size_t n) {
    auto r = Request::Of(Ramp(1, n));
    Read(*r);
    ASSERT_TRUE(r->Wait());
    SetState(0, KSSTATE_PAUSE);
    SetState(0, KSSTATE_RUN);
  }
};

TEST_F(EngineRing, PrimedOnceBothSidesRunAndAgainOnOverflowAndUnderflow) {
  SetDword("CALLCORE", 1);
  SetDword("SETMODE", 4);
  Open();
  Run(3);
  Run(0);
  using W = std::vector<ULONG>;
  Play(240);
  EXPECT_EQ(Counters(), (W{240, 0, 0, 0, 1})) << "written before the capture side started";
  // The first read back: both sides have completed one request, so the ring starts over with the
  // latency's 180 zeros, and reads are silence that consumes nothing until the next write.
  Hear(240);
  EXPECT_EQ(Counters(), (W{180, 0, 0, 0, 0}));
  // Held above the overflow level (800): each sample written counts, from the 622nd of this write on.
  Play(3960);
  EXPECT_EQ(Counters(), (W{4140, 3960 - 621, 0, 0, 1}));
  // 8000 held fills the ring: overflow, and the ring is primed again.
  Play(3960);
  EXPECT_EQ(Counters(), (W{180, 0, 0, 0, 0}));
  Play(240);
  Hear(240);  // 4 blocks of the 260 samples listed
  EXPECT_EQ(Counters(), (W{180, 0, 0, 4, 1}));
  // The fourth block finds nothing held: underflow, primed again.
  Hear(240);
  EXPECT_EQ(Counters(), (W{180, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace enginetest
