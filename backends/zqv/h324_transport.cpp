/*
 * Carries video streams over an H.324 link through kesh20.dll, whose exports are looked up at run
 * time. One hub for the process holds the attached link: incoming SDUs and fast update requests
 * reach it by callback and go on to the receivers and senders of that link, while senders hand
 * their SDUs straight to the DLL. Streams join the hub when made and leave it in their
 * destructors; once no stream and no hold is left, the link is detached. Where both locks are
 * needed, the hub's is taken before a receiver's.
 */
#include "h324_transport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "backends/kesh/kesh_data.h"
#include "backends/kesh/kesh_video.h"
#include "modules/modules.h"

namespace zqv {
namespace {

// One null pointer for each entry of QZ_KESH_VIDEO; the same list drives the binding and the check
// below, so a new entry is covered in all three.
struct KeshExports {
#define QZ_ZQV_KESH_MEMBER(name, result, params) name##_fn name = nullptr;
  QZ_KESH_VIDEO(QZ_ZQV_KESH_MEMBER)
#undef QZ_ZQV_KESH_MEMBER
};

// kesh20.dll's video exports; it stays loaded once bound. Tried again while it does not bind.
const KeshExports* Kesh() {
  static std::mutex mutex;
  static KeshExports exports;
  static bool bound = false;
  std::lock_guard lock(mutex);
  if (bound) return &exports;
  HMODULE module = LoadLibraryA("kesh20.dll");
  if (module == nullptr) return nullptr;
  // Filled as a local copy and published only when complete, so a failed attempt leaves the shared
  // table untouched.
  KeshExports e;
#define QZ_ZQV_KESH_BIND(name, result, params) \
  e.name = reinterpret_cast<name##_fn>(GetProcAddress(module, #name));
  QZ_KESH_VIDEO(QZ_ZQV_KESH_BIND)
#undef QZ_ZQV_KESH_BIND
  bool complete = true;
#define QZ_ZQV_KESH_CHECK(name, result, params) complete = complete && e.name != nullptr;
  QZ_KESH_VIDEO(QZ_ZQV_KESH_CHECK)
#undef QZ_ZQV_KESH_CHECK
  if (!complete) {
    FreeLibrary(module);
    return nullptr;
  }
  exports = e;
  bound = true;
  return &exports;
}

class H324Receiver;
class H324Sender;

// The process's one sink on kesh20's link. Never destroyed: kesh20's thread may be in a call of it.
class Hub {
 public:
  static Hub& Get() {
    static Hub* hub = new Hub;
    return *hub;
  }
  bool Join(uint32_t link, H324Receiver* r) { return Join(link, r, receivers_); }
  bool Join(uint32_t link, H324Sender* s) { return Join(link, s, senders_); }
  void Leave(H324Receiver* r) { Leave(r, receivers_); }
  void Leave(H324Sender* s) { Leave(s, senders_); }

 private:
  // The link stays with the member so that callbacks can pass over those that joined under an
  // earlier link.
  template <class T>
  struct Member {
    uint32_t link;
    T* member;
  };

  template <class T>
  bool Join(uint32_t link, T* member, std::vector<Member<T>>& list) {
    const KeshExports* k = Kesh();
    if (k == nullptr || link == 0) return false;
    std::lock_guard lock(mutex_);
    // The hub serves one link at a time. If a receiver sits on link 5 and a stream joins on 7,
    // attached_ becomes 7 and the receiver stays listed but is skipped. A failed attach changes
    // neither attached_ nor the lists.
    if (link != attached_) {
      // A new session's link: the sink moves to it; members of the old one hear nothing more.
      const KeshVideoSink sink{&Hub::OnVideo, &Hub::OnControl, &Hub::OnFastUpdate, this};
      if (k->KESH_VideoAttach(link, &sink) != 0) return false;
      attached_ = link;
    }
    list.push_back({link, member});
    return true;
  }

  // Waits for a delivery in progress, since that holds the same lock. A member that never joined
  // is simply not found, which a destructor after a failed Join relies on.
  template <class T>
  void Leave(T* member, std::vector<Member<T>>& list) {
    std::lock_guard lock(mutex_);
    std::erase_if(list, [&](const Member<T>& m) { return m.member == member; });
    DetachIfUnused();
  }

 public:
  // A hold attaches nothing itself; it only keeps an attached link from being detached when the
  // last stream leaves. A release without a hold is ignored.
  void Hold(bool hold) {
    std::lock_guard lock(mutex_);
    if (hold) {
      ++holders_;
    } else if (holders_ > 0) {
      --holders_;
      DetachIfUnused();
    }
  }
  bool SendControl(const uint8_t* record, size_t size) {
    const KeshExports* k = Kesh();
    uint32_t link;
    {
      // Only the copy of the link is made under the lock, so the hub is not blocked while the DLL
      // sends.
      std::lock_guard lock(mutex_);
      link = attached_;
    }
    return k != nullptr && link != 0 && record != nullptr &&
           k->KESH_VideoControl(link, record, static_cast<DWORD>(size)) == 0;
  }
  // Atomic because OnControl reads it without the lock; a call that has already loaded the old
  // handler may still run it after this returns.
  void SetControlHandler(void (*handler)(const uint8_t*, size_t)) { control_ = handler; }

 private:
  // The caller holds mutex_. Members of an earlier link count too, so they also keep the current
  // one attached.
  void DetachIfUnused() {
    if (receivers_.empty() && senders_.empty() && holders_ == 0 && attached_ != 0) {
      if (const KeshExports* k = Kesh()) k->KESH_VideoDetach(attached_);
      attached_ = 0;
    }
  }

  static void OnVideo(void* context, const uint8_t* sdu, size_t size);
  static void OnControl(void* context, const uint8_t* record, size_t size) {
    // Without the lock: the handler may start or stop streams, which join and leave.
    if (auto handler = static_cast<Hub*>(context)->control_.load()) handler(record, size);
  }
  static void OnFastUpdate(void* context);

  // Held while a member is called, so one that has left is never called again.
  std::mutex mutex_;
  uint32_t attached_ = 0;
  int holders_ = 0;
  std::atomic<void (*)(const uint8_t*, size_t)> control_{nullptr};
  std::vector<Member<H324Receiver>> receivers_;
  std::vector<Member<H324Sender>> senders_;
};

class H324Receiver : public MediaTransport {
 public:
  explicit H324Receiver(uint32_t link) : link_(link) {}
  ~H324Receiver() override { Hub::Get().Leave(this); }
  bool Join() { return Hub::Get().Join(link_, this); }

  bool Send(const uint8_t*, size_t, uint32_t, bool) override { return false; }
  // Deliver runs the sink under this same lock, so the old sink has finished once this returns.
  // For the same reason a sink must not call SetSink or Stats on its own receiver.
  bool SetSink(PacketSink sink) override {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
    return true;
  }
  bool Stats(StreamStats& out) override {
    std::lock_guard lock(mutex_);
    out = stats_;
    return true;
  }
  bool AskKeyFrame() override {
    const KeshExports* k = Kesh();
    return k != nullptr && k->KESH_VideoFastUpdate(link_) == 0;
  }

  // On kesh20's thread.
  void Deliver(uint16_t sequence, uint32_t timestamp, bool marker, const uint8_t* payload, size_t size) {
    std::lock_guard lock(mutex_);
    if (started_) {
      // SDUs the multiplex dropped leave a gap; one that goes back is the reassembler's to judge.
      const auto gap = static_cast<int16_t>(static_cast<uint16_t>(sequence - next_));
      if (gap > 0) stats_.lost += static_cast<uint64_t>(gap);
    }
    // The expected number only moves forward. If a late 9 pulled it back from 12 to 10, the next
    // 12 would count two packets as lost again.
    if (!started_ || static_cast<int16_t>(static_cast<uint16_t>(sequence - next_)) >= 0) {
      next_ = static_cast<uint16_t>(sequence + 1);
    }
    started_ = true;
    ++stats_.received;
    if (sink_) sink_(sequence, timestamp, marker, payload, size);
  }
  uint32_t link() const { return link_; }

 private:
  uint32_t link_;
  std::mutex mutex_;
  PacketSink sink_;
  StreamStats stats_;
  bool started_ = false;
  uint16_t next_ = 0;
};

class H324Sender : public MediaTransport {
 public:
  explicit H324Sender(uint32_t link) : link_(link) {}
  ~H324Sender() override { Hub::Get().Leave(this); }
  bool Join() { return Hub::Get().Join(link_, this); }

  bool Send(const uint8_t* payload, size_t size, uint32_t timestamp, bool marker) override {
    const KeshExports* k = Kesh();
    // Head and payload together may fill kMaxSdu but not pass it; a payload refused here uses up
    // no sequence number.
    if (k == nullptr || payload == nullptr || size == 0 || size > kMaxSdu - kH324SduHead) return false;
    std::vector<uint8_t> sdu(kH324SduHead + size);
    // The number is spent even if the DLL then refuses the SDU, so the receiver sees a gap and
    // counts the loss.
    const uint16_t sequence = sequence_++;
    // The head is the sequence in bytes 0-1, the timestamp in 2-5, both in the machine's byte
    // order, and the marker in 6; ParseH324Sdu must read the same layout.
    std::memcpy(sdu.data(), &sequence, 2);
    std::memcpy(sdu.data() + 2, &timestamp, 4);
    sdu[6] = marker ? 1 : 0;
    std::memcpy(sdu.data() + kH324SduHead, payload, size);
    return k->KESH_VideoSend(link_, sdu.data(), static_cast<DWORD>(sdu.size())) == 0;
  }
  bool SetSink(PacketSink) override { return false; }
  bool Stats(StreamStats&) override { return false; }
  uint32_t RateCapBps() override {
    const KeshExports* k = Kesh();
    KeshLinkCounters c{};
    // Counters that cannot be read give 0, which callers take as no ceiling.
    return k != nullptr && k->KESH_VideoCounters(link_, &c) == 0 ? c.videoShareBps : 0;
  }
  // Reads and clears in one step, so a request arriving meanwhile is not lost; several before one
  // call count as one.
  bool TakeKeyFrameRequest() override { return keyWanted_.exchange(false); }
  void KeyFrameWanted() { keyWanted_ = true; }
  uint32_t link() const { return link_; }

 private:
  static constexpr size_t kMaxSdu = 8192;
  uint32_t link_;
  uint16_t sequence_ = 0;  // the coder thread's
  std::atomic<bool> keyWanted_{false};
};

void Hub::OnVideo(void* context, const uint8_t* sdu, size_t size) {
  auto* hub = static_cast<Hub*>(context);
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  bool marker = false;
  const uint8_t* payload = nullptr;
  size_t payloadSize = 0;
  if (!ParseH324Sdu(sdu, size, sequence, timestamp, marker, payload, payloadSize)) return;
  // Sinks run with the hub's lock and their receiver's held, so one that makes or destroys an
  // H.324 stream would deadlock. The payload points into the SDU.
  std::lock_guard lock(hub->mutex_);
  for (const auto& m : hub->receivers_)
    if (m.link == hub->attached_) m.member->Deliver(sequence, timestamp, marker, payload, payloadSize);
}

void Hub::OnFastUpdate(void* context) {
  auto* hub = static_cast<Hub*>(context);
  std::lock_guard lock(hub->mutex_);
  for (const auto& m : hub->senders_)
    if (m.link == hub->attached_) m.member->KeyFrameWanted();
}

}  // namespace

bool SendH324Control(const uint8_t* record, size_t size) { return Hub::Get().SendControl(record, size); }
void SetH324ControlHandler(void (*handler)(const uint8_t*, size_t)) { Hub::Get().SetControlHandler(handler); }
void HoldH324Link(bool hold) { Hub::Get().Hold(hold); }

bool WatchH324DataChannel(void (*handler)(bool open)) {
  static std::mutex mutex;
  static void (*watching)(bool) = nullptr;
  std::lock_guard lock(mutex);
  // The first handler to attach stays for good; later calls return true without replacing it.
  if (watching != nullptr) return true;
  // Kept loaded, as for the video: kesh20's thread may be in the watcher.
  HMODULE module = LoadLibraryA("kesh20.dll");
  if (module == nullptr) return false;
  const auto attach = reinterpret_cast<KESH_DataAttach_fn>(GetProcAddress(module, "KESH_DataAttach"));
  static void (*report)(bool) = nullptr;
  // Set before attaching, so a report that comes at once finds its handler. It is static because
  // the lambda captures nothing.
  report = handler;
  KeshDataSink sink{[](void*, int open) { report(open != 0); }, nullptr, nullptr};
  // Here 0 means failure, whereas the video exports return 0 for success.
  if (attach == nullptr || attach(&sink) == 0) {
    FreeLibrary(module);
    return false;
  }
  watching = handler;
  return true;
}

bool ParseH324Sdu(const uint8_t* sdu, size_t size, uint16_t& sequence, uint32_t& timestamp, bool& marker,
                  const uint8_t*& payload, size_t& payloadSize) {
  // An SDU with nothing after its head is refused, as is a marker byte other than 0 or 1.
  if (sdu == nullptr || size <= kH324SduHead || sdu[6] > 1) return false;
  std::memcpy(&sequence, sdu, 2);
  std::memcpy(&timestamp, sdu + 2, 4);
  marker = sdu[6] == 1;
  payload = sdu + kH324SduHead;
  payloadSize = size - kH324SduHead;
  return true;
}

uint32_t H324LinkOf(const void* channelBlock) {
  if (channelBlock == nullptr) return 0;
  H324Block block;
  // Copies a whole H324Block, so the channel block must have at least that many readable bytes.
  std::memcpy(&block, channelBlock, sizeof block);
  return block.words[0];
}

bool H324LinkLive(uint32_t link) {
  const KeshExports* k = Kesh();
  KeshLinkCounters c{};
  // A link counts as live when the DLL can give its counters; the values themselves are not used.
  return k != nullptr && link != 0 && k->KESH_VideoCounters(link, &c) == 0;
}

std::unique_ptr<MediaTransport> MakeH324Transport(uint32_t link, bool receive) {
  if (!H324LinkLive(link)) return nullptr;
  if (receive) {
    auto r = std::make_unique<H324Receiver>(link);
    // When Join fails the stream is destroyed here and the caller gets null.
    return r->Join() ? std::move(r) : nullptr;
  }
  auto s = std::make_unique<H324Sender>(link);
  return s->Join() ? std::move(s) : nullptr;
}

}  // namespace zqv
