// Stream-request probing and cancelable request queues.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kernelmode/ks/ks.h"
#include "kernelmode/ks/tests/ks_support.h"

namespace {

using kstest::Request;
using qz::kernelmode::PoolLiveCount;
using qz::kernelmode::Tag;

// Checks how stream requests have their headers validated, copied and described by MDLs, and how a
// queue of pending IRPs gives them up by removal or by cancel. The probe tests hand a Request
// straight to KsProbeStreamIrp and judge it by the status, the IRP's MdlAddress and the live pool
// blocks under kMdlTag. The queue tests share one list head and one spin lock, which go together
// into the library's add, remove and cancel calls. An IRP there is marked pending, queued, then
// removed and finished or cancelled, and must be completed before the fixture deletes it.
const ULONG kMdlTag = Tag("Mdl ");

// Size is filled in because a probe called with header size 0 steps through the buffer by what
// each header states. Fields not named here stay zero.
KSSTREAM_HEADER Header(void* data, ULONG extent, ULONG used) {
  KSSTREAM_HEADER h{};
  h.Size = sizeof(KSSTREAM_HEADER);
  h.FrameExtent = extent;
  h.DataUsed = used;
  h.Data = data;
  return h;
}

TEST(KsProbeStreamIrp, HeadersAreBoundedByTheBuffer) {
  static BYTE frame[480];
  constexpr ULONG kSize = sizeof(KSSTREAM_HEADER);
  struct Case {
    const char* label;
    // Runs on headers that are already valid, so the one thing it alters is what decides the
    // status.
    std::function<void(std::vector<KSSTREAM_HEADER>&)> change;
    ULONG headers;
    ULONG lengthDelta;  // taken off the buffer's length
    // Zero makes the probe take each header's own Size; any other value is the size every header
    // must state.
    ULONG headerSize;
    NTSTATUS status;
  } const cases[] = {
      {"one frame", [](auto&) {}, 1, 0, kSize, STATUS_SUCCESS},
      {"two frames", [](auto&) {}, 2, 0, kSize, STATUS_SUCCESS},
      {"sizes taken from the headers", [](auto&) {}, 2, 0, 0, STATUS_SUCCESS},
      {"a read's empty header", [](auto& h) { h[0].DataUsed = 0; }, 1, 0, kSize, STATUS_SUCCESS},
      {"data used beyond the frame", [](auto& h) { h[0].DataUsed = 481; }, 1, 0, kSize, STATUS_INVALID_BUFFER_SIZE},
      {"data used far beyond", [](auto& h) { h[1].DataUsed = 0xFFFFFFFF; }, 2, 0, 0, STATUS_INVALID_BUFFER_SIZE},
      {"a frame without a buffer", [](auto& h) { h[0].Data = nullptr; }, 1, 0, kSize, STATUS_INVALID_USER_BUFFER},
      {"no frame, no buffer", [](auto& h) { h[0] = Header(nullptr, 0, 0); }, 1, 0, kSize, STATUS_SUCCESS},
      {"a header a byte short", [](auto&) {}, 1, 1, kSize, STATUS_INVALID_BUFFER_SIZE},
      {"a header and a piece", [](auto&) {}, 2, 8, kSize, STATUS_INVALID_BUFFER_SIZE},
      {"a header size below a header", [](auto&) {}, 1, 0, 48, STATUS_INVALID_PARAMETER},
      {"a header stating another size", [](auto& h) { h[0].Size = 64; }, 2, 0, kSize, STATUS_INVALID_BUFFER_SIZE},
      {"a stated size past the buffer", [](auto& h) { h[1].Size = 64; }, 2, 0, 0, STATUS_INVALID_BUFFER_SIZE},
      {"a stated size below a header", [](auto& h) { h[0].Size = 48; }, 2, 0, 0, STATUS_INVALID_BUFFER_SIZE},
      {"a stated size of zero", [](auto& h) { h[0].Size = 0; }, 1, 0, 0, STATUS_INVALID_BUFFER_SIZE},
      {"no headers", [](auto&) {}, 1, kSize, kSize, STATUS_INVALID_BUFFER_SIZE},
  };
  for (const auto& c : cases) {
    std::vector<KSSTREAM_HEADER> headers(c.headers, Header(frame, sizeof(frame), sizeof(frame)));
    c.change(headers);
    Request r(IRP_MJ_DEVICE_CONTROL, IOCTL_KS_WRITE_STREAM);
    // The length counts real headers, less the delta: two headers less 8 bytes leave one whole
    // header and a piece, and one header less kSize leaves a length of 0 behind a pointer that is
    // not null.
    r.Buffers(nullptr, 0, headers.data(), static_cast<ULONG>(headers.size() * kSize) - c.lengthDelta);
    EXPECT_EQ(KsProbeStreamIrp(r.irp(), KSPROBE_STREAMWRITE | KSPROBE_ALLOCATEMDL | KSPROBE_PROBEANDLOCK, c.headerSize),
              c.status)
        << c.label;
    if (c.status != STATUS_SUCCESS) {
      EXPECT_EQ(r.irp()->MdlAddress, nullptr) << c.label;
    }
  }
  // The requests that succeeded were never completed, only freed by Request's destructor, so a
  // count of zero needs that freeing to release their MDLs too.
  EXPECT_EQ(PoolLiveCount(kMdlTag), 0u);

  Request none(IRP_MJ_DEVICE_CONTROL, IOCTL_KS_READ_STREAM);
  none.Buffers(nullptr, 0, nullptr, kSize);
  EXPECT_EQ(KsProbeStreamIrp(none.irp(), KSPROBE_STREAMREAD, 0), STATUS_INVALID_USER_BUFFER);
  // The array starts on an 8-byte boundary, so shifted + 4 is off it by 4. The 4 extra bytes keep
  // a whole header inside the array, which leaves alignment as the only thing wrong.
  alignas(8) BYTE shifted[kSize + 4] = {};
  Request misaligned(IRP_MJ_DEVICE_CONTROL, IOCTL_KS_READ_STREAM);
  misaligned.Buffers(nullptr, 0, shifted + 4, kSize);
  EXPECT_EQ(KsProbeStreamIrp(misaligned.irp(), KSPROBE_STREAMREAD, 0), STATUS_INVALID_USER_BUFFER);
}

TEST(KsProbeStreamIrp, OneMdlPerFrameUntilTheRequestCompletes) {
  static BYTE first[480], second[240];
  // The middle header has neither frame nor extent, so the MDL chain must link the first frame
  // directly to the third header's frame.
  KSSTREAM_HEADER headers[3] = {Header(first, 480, 480), Header(nullptr, 0, 0), Header(second, 240, 100)};
  Request r(IRP_MJ_DEVICE_CONTROL, IOCTL_KS_WRITE_STREAM);
  r.Buffers(nullptr, 0, headers, sizeof(headers));
  const ULONG flags = KSPROBE_STREAMWRITE | KSPROBE_ALLOCATEMDL | KSPROBE_PROBEANDLOCK | KSPROBE_SYSTEMADDRESS;
  ASSERT_EQ(KsProbeStreamIrp(r.irp(), flags, sizeof(KSSTREAM_HEADER)), STATUS_SUCCESS);
  // The kernel's own copy of the headers, which the client can no longer change.
  auto* copy = static_cast<KSSTREAM_HEADER*>(r.irp()->AssociatedIrp.SystemBuffer);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(static_cast<void*>(copy), static_cast<void*>(headers));
  EXPECT_EQ(std::memcmp(copy, headers, sizeof(headers)), 0);
  PMDL mdl = r.irp()->MdlAddress;
  ASSERT_NE(mdl, nullptr);
  // The system address equals the test's own buffer address here, which lets the frames be told
  // apart by pointer.
  EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), first);
  EXPECT_EQ(MmGetMdlByteCount(mdl), 480u);
  EXPECT_TRUE(mdl->MdlFlags & MDL_PAGES_LOCKED);
  ASSERT_NE(mdl->Next, nullptr);
  EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl->Next, NormalPagePriority), second);
  EXPECT_EQ(mdl->Next->Next, nullptr) << "the empty header has no MDL";
  EXPECT_EQ(PoolLiveCount(kMdlTag), 2u);

  // Probed again further down: the copy and the MDLs stay, the copy is checked again; what the
  // client writes into its own headers meanwhile counts for nothing.
  headers[0].FrameExtent = 4800;
  headers[0].Data = second;
  ASSERT_EQ(KsProbeStreamIrp(r.irp(), flags, 0), STATUS_SUCCESS);
  EXPECT_EQ(r.irp()->AssociatedIrp.SystemBuffer, copy);
  EXPECT_EQ(r.irp()->MdlAddress, mdl);
  // One byte past that frame's extent of 240. The client's own header still says 100, so the
  // failure can only come from checking the copy.
  copy[2].DataUsed = 241;
  EXPECT_EQ(KsProbeStreamIrp(r.irp(), flags, 0), STATUS_INVALID_BUFFER_SIZE);
  // Valid again, and different from the 100 first sent, so the value found in the client's header
  // after completion must have come from the copy.
  copy[2].DataUsed = 240;

  // The copy goes back to the client's headers as the request completes.
  r.irp()->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(r.irp(), IO_NO_INCREMENT);
  EXPECT_EQ(r.irp()->MdlAddress, nullptr);
  // The 4800 the client wrote meanwhile is overwritten by the copy's 480, and its changed Data
  // pointer likewise.
  EXPECT_EQ(headers[0].FrameExtent, 480u);
  EXPECT_EQ(headers[0].Data, first);
  EXPECT_EQ(headers[2].DataUsed, 240u);
  EXPECT_EQ(PoolLiveCount(kMdlTag), 0u);
}

TEST(KsProbeStreamIrp, AnMdlThatCannotBeHadLeavesNone) {
  static BYTE a[64], b[64];
  KSSTREAM_HEADER headers[2] = {Header(a, 64, 64), Header(b, 64, 64)};
  // Failing the second allocation covers the case where the probe already holds something and has
  // to give it back.
  for (uint64_t n : {1, 2}) {
    Request r(IRP_MJ_DEVICE_CONTROL, IOCTL_KS_WRITE_STREAM);
    r.Buffers(nullptr, 0, headers, sizeof(headers));
    // Set after the Request is built, so the IRP's own allocation is not the one that fails.
    qz::kernelmode::FailAllocation(n);
    EXPECT_EQ(KsProbeStreamIrp(r.irp(), KSPROBE_STREAMWRITE | KSPROBE_ALLOCATEMDL, 0), STATUS_INSUFFICIENT_RESOURCES)
        << "allocation " << n;
    qz::kernelmode::FailAllocation(0);
    EXPECT_EQ(r.irp()->MdlAddress, nullptr);
    EXPECT_EQ(PoolLiveCount(kMdlTag), 0u);
  }
}

// ---- Cancelable queues ---------------------------------------------------------------------------

class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeListHead(&head_);
    KeInitializeSpinLock(&lock_);
  }
  // Deleting a Request frees its IRP without unlinking it from head_, so a test must have taken
  // its IRPs off the queue by now.
  void TearDown() override {
    for (auto* r : requests_) delete r;
  }
  Request& Add(KSLIST_ENTRY_LOCATION where = KsListEntryTail, PDRIVER_CANCEL cancel = nullptr) {
    // The vector holds pointers, so the references returned here stay good when it grows.
    requests_.push_back(new Request);
    // A zeroed status block would already read as STATUS_SUCCESS; starting at pending makes
    // completion visible.
    requests_.back()->io.Status = STATUS_PENDING;
    KsAddIrpToCancelableQueue(&head_, &lock_, requests_.back()->irp(), where, cancel);
    return *requests_.back();
  }
  // Counts acquired entries too, since they stay linked. It walks without the lock, which works
  // because the tests run on one thread.
  size_t Length() const {
    size_t n = 0;
    for (PLIST_ENTRY e = head_.Flink; e != &head_; e = e->Flink) ++n;
    return n;
  }
  // Completion carries the status into the Request's io, where the tests read it. The IRP must be
  // off the queue first.
  void Finish(PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }

  LIST_ENTRY head_;
  KSPIN_LOCK lock_;
  std::vector<Request*> requests_;
};

TEST_F(Queue, RemovalTakesFromEitherEndAndSkipsWhatIsAcquired) {
  Request& a = Add();
  Request& b = Add();
  Request& c = Add(KsListEntryHead);  // order: c a b
  EXPECT_EQ(KsRemoveIrpFromCancelableQueue(&head_, &lock_, KsListEntryHead, KsAcquireAndRemove), c.irp());
  EXPECT_EQ(KsRemoveIrpFromCancelableQueue(&head_, &lock_, KsListEntryTail, KsAcquireAndRemove), b.irp());
  EXPECT_EQ(Length(), 1u);
  // Acquired but left listed: no one else can take it or cancel it until it is released.
  EXPECT_EQ(KsRemoveIrpFromCancelableQueue(&head_, &lock_, KsListEntryHead, KsAcquireOnly), a.irp());
  EXPECT_EQ(Length(), 1u);
  // The one entry left is acquired, so the search finds nothing to hand out although the length is
  // still 1.
  EXPECT_EQ(KsRemoveIrpFromCancelableQueue(&head_, &lock_, KsListEntryHead, KsAcquireAndRemove), nullptr);
  KsCancelIo(&head_, &lock_);
  EXPECT_EQ(a.io.Status, STATUS_PENDING);
  KsReleaseIrpOnCancelableQueue(a.irp(), nullptr);
  EXPECT_EQ(KsRemoveIrpFromCancelableQueue(&head_, &lock_, KsListEntryHead, KsAcquireOnly), a.irp());
  // Takes an IRP that the caller has acquired off the list; after that the caller owns it and has
  // to complete it.
  KsRemoveSpecificIrpFromCancelableQueue(a.irp());
  EXPECT_EQ(Length(), 0u);
  for (Request* r : {&a, &b, &c}) Finish(r->irp());
  for (Request* r : {&a, &b, &c}) EXPECT_EQ(r->io.Status, STATUS_SUCCESS);
}

TEST_F(Queue, SingleItemRemovalLooksAtTheEndOnly) {
  Request& a = Add();
  Request& b = Add();
  ASSERT_EQ(KsRemoveIrpFromCancelableQueue(&head_, &lock_, KsListEntryHead, KsAcquireOnly), a.irp());
  // The head entry is acquired and this mode does not go on to the next, so the answer is null.
  // The plain removal after it passes over a and returns b.
  EXPECT_EQ(KsRemoveIrpFromCancelableQueue(&head_, &lock_, KsListEntryHead, KsAcquireAndRemoveOnlySingleItem), nullptr);
  EXPECT_EQ(KsRemoveIrpFromCancelableQueue(&head_, &lock_, KsListEntryHead, KsAcquireAndRemove), b.irp());
  KsRemoveSpecificIrpFromCancelableQueue(a.irp());
  Finish(a.irp());
  Finish(b.irp());
}

TEST_F(Queue, CancellingCompletesWithCancelled) {
  Request& a = Add();
  Request& b = Add();
  Request& c = Add();
  // One cancelled on its own, as the I/O manager does when a client gives up.
  EXPECT_TRUE(IoCancelIrp(b.irp()));
  EXPECT_EQ(b.io.Status, STATUS_CANCELLED);
  EXPECT_EQ(Length(), 2u);
  KsCancelIo(&head_, &lock_);
  EXPECT_EQ(a.io.Status, STATUS_CANCELLED);
  EXPECT_EQ(c.io.Status, STATUS_CANCELLED);
  EXPECT_EQ(Length(), 0u);
  EXPECT_EQ(KsRemoveIrpFromCancelableQueue(&head_, &lock_, KsListEntryHead, KsAcquireAndRemove), nullptr);
}

TEST_F(Queue, ARequestCancelledBeforeItIsQueuedIsCancelledThere) {
  // Built by hand because Add queues at once, leaving no moment to set Cancel beforehand.
  auto* r = new Request;
  requests_.push_back(r);
  r->io.Status = STATUS_PENDING;
  r->irp()->Cancel = TRUE;
  KsAddIrpToCancelableQueue(&head_, &lock_, r->irp(), KsListEntryTail, nullptr);
  EXPECT_EQ(r->io.Status, STATUS_CANCELLED);
  EXPECT_EQ(Length(), 0u);
}

// Global because a cancel routine receives only the device and the IRP, with no room for a test's
// own context.
std::vector<PIRP> gCancelled;
void OwnCancel(PDEVICE_OBJECT device, PIRP irp) {
  gCancelled.push_back(irp);
  // The library's routine does the unlinking and completing; without this call the IRP would stay
  // listed and pending.
  KsCancelRoutine(device, irp);
}

TEST_F(Queue, AQueuesOwnCancelRoutineRuns) {
  gCancelled.clear();
  Request& a = Add(KsListEntryTail, OwnCancel);
  ASSERT_EQ(KsRemoveIrpFromCancelableQueue(&head_, &lock_, KsListEntryHead, KsAcquireOnly), a.irp());
  a.irp()->Cancel = TRUE;  // cancelled while acquired: the release cancels it
  // The routine is passed again because the release puts it back on the IRP. Finding Cancel
  // already set, the release runs it at once, and exactly one recorded IRP shows it ran a single
  // time.
  KsReleaseIrpOnCancelableQueue(a.irp(), OwnCancel);
  EXPECT_EQ(gCancelled, std::vector<PIRP>{a.irp()});
  EXPECT_EQ(a.io.Status, STATUS_CANCELLED);
  EXPECT_EQ(Length(), 0u);
}

}  // namespace
