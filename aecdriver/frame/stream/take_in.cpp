/*
 * Turns client requests into blocks of kBlockSamples mono samples and copies finished blocks back
 * into the requests. TakeInRequest puts samples into InputList and a record into RequestList;
 * ProcessedList::CutBlock then takes a block, the caller appends it, and FillOldest drains
 * appended blocks into the oldest record. No sample carries a link to its request: the match rests
 * on the three lists keeping the same order and the same sample counts. The pools move elements by
 * index between a free and a listed queue.
 */
#include "frame/stream/take_in.h"

#include <algorithm>
#include <cstring>

namespace hwstream {

NTSTATUS RequestSamples(ULONG dataUsed, ULONG frameExtent, ULONG channels, ULONG* samples) {
  *samples = 0;
  if (channels != 1 && channels != 2) return STATUS_INVALID_PARAMETER;
  if (dataUsed > frameExtent) return STATUS_INVALID_BUFFER_SIZE;
  *samples = dataUsed / (2 * channels);
  return STATUS_SUCCESS;
}

void FoldStereoInPlace(SHORT* data, ULONG frames) {
  // Runs forward: slot i is written only after slots 2i and 2i+1 are read, so no unread sample is
  // overwritten. The sum is taken in int; -3 and 0 give -1.
  for (ULONG i = 0; i < frames; ++i) {
    const int sum = int{data[2 * i]} + int{data[2 * i + 1]};
    data[i] = static_cast<SHORT>(sum / 2);
  }
}

void ExpandMonoInPlace(SHORT* data, ULONG frames) {
  // Runs from the end, because a forward pass would overwrite sample 1 while expanding sample 0.
  for (ULONG i = frames; i-- > 0;) {
    const SHORT s = data[i];
    data[2 * i] = s;
    data[2 * i + 1] = s;
  }
}

InputList::InputList(ULONG chunks) : pool_(new Chunk[chunks]), poolSize_(chunks), listed_(chunks), free_(chunks) {
  Reset();
}

NTSTATUS InputList::CanTake(ULONG samples) const {
  const ULONG need = ChunksFor(samples);
  // Requests do not share chunks, so the chunk count decides: 2049 samples need two free chunks
  // even if the last listed one has room.
  if (need > poolSize_) return STATUS_INVALID_BUFFER_SIZE;
  if (need > free_.Count()) return STATUS_INSUFFICIENT_RESOURCES;
  return STATUS_SUCCESS;
}

NTSTATUS InputList::TakeIn(const SHORT* mono, ULONG samples) {
  if (NTSTATUS s = CanTake(samples); !NT_SUCCESS(s)) return s;
  for (ULONG done = 0; done < samples;) {
    Chunk& c = pool_[free_.Front()];
    const ULONG n = std::min(kChunkSamples, samples - done);
    std::memcpy(c.data, mono + done, n * sizeof(SHORT));
    c.left = n;
    c.readPos = 0;
    listed_.Push(free_.Pop());
    done += n;
  }
  total_ += samples;
  return STATUS_SUCCESS;
}

bool InputList::Cut(SHORT* block) {
  // total_ is the sum of left over the listed chunks, so once this test passes the loop cannot run
  // out of chunks, even where a block spans two.
  if (total_ < kBlockSamples) return false;
  for (ULONG copied = 0; copied < kBlockSamples;) {
    Chunk& c = pool_[listed_.Front()];
    const ULONG n = std::min(c.left, kBlockSamples - copied);
    std::memcpy(block + copied, c.data + c.readPos, n * sizeof(SHORT));
    c.readPos += n;
    c.left -= n;
    copied += n;
    if (c.left == 0) free_.Push(listed_.Pop());
  }
  total_ -= kBlockSamples;
  return true;
}

void InputList::Reset() {
  listed_.Clear();
  free_.Clear();
  for (ULONG i = 0; i < poolSize_; ++i) free_.Push(i);
  total_ = 0;
}

ProcessedList::ProcessedList(ULONG blocks)
    : pool_(new ProcessBlock[blocks]), poolSize_(blocks), listed_(blocks), free_(blocks) {
  Reset();
}

ULONG ProcessedList::IndexOf(const ProcessBlock* block) const { return static_cast<ULONG>(block - pool_.get()); }

ProcessBlock* ProcessedList::CutBlock(InputList& input) {
  if (free_.Empty()) return nullptr;
  ProcessBlock* block = &pool_[free_.Front()];
  // The block leaves the free queue only after the cut succeeds, so a short input needs no
  // undoing.
  if (!input.Cut(block->input)) return nullptr;
  free_.Pop();
  block->useOutput = false;
  return block;
}

void ProcessedList::Append(ProcessBlock* block) {
  listed_.Push(IndexOf(block));
  total_ += kBlockSamples;
}

void ProcessedList::GiveBack(ProcessBlock* block) { free_.Push(IndexOf(block)); }

ULONG ProcessedList::CopyOut(SHORT* dest, ULONG n) {
  ULONG copied = 0;
  while (copied < n && !listed_.Empty()) {
    const ProcessBlock& b = pool_[listed_.Front()];
    // headRead_ lets a request end inside a block: after the first 100 samples, one block is back
    // in the pool and headRead_ is 40.
    const ULONG take = std::min(kBlockSamples - headRead_, n - copied);
    if (dest) std::memcpy(dest + copied, b.Result() + headRead_, take * sizeof(SHORT));
    copied += take;
    headRead_ += take;
    if (headRead_ == kBlockSamples) {
      free_.Push(listed_.Pop());
      headRead_ = 0;
    }
  }
  total_ -= copied;
  return copied;
}

void ProcessedList::Reset() {
  listed_.Clear();
  free_.Clear();
  for (ULONG i = 0; i < poolSize_; ++i) free_.Push(i);
  headRead_ = 0;
  total_ = 0;
}

RequestList::RequestList(ULONG records) : pool_(new Record[records]), listed_(records), free_(records) {
  for (ULONG i = 0; i < records; ++i) free_.Push(i);
}

NTSTATUS RequestList::Add(void* request, SHORT* data, ULONG samples, ULONG channels) {
  if (free_.Empty()) return STATUS_INSUFFICIENT_RESOURCES;
  const ULONG i = free_.Pop();
  pool_[i].r = FilledRequest{request, data, samples, channels};
  pool_[i].filled = 0;
  listed_.Push(i);
  return STATUS_SUCCESS;
}

bool RequestList::FillOldest(ProcessedList& processed, FilledRequest* out) {
  if (listed_.Empty()) return false;
  Record& rec = pool_[listed_.Front()];
  // A forgotten record has null data and so drains its share of samples without writing. A request
  // of zero samples is full at once.
  rec.filled += processed.CopyOut(rec.r.data ? rec.r.data + rec.filled : nullptr, rec.r.samples - rec.filled);
  if (rec.filled < rec.r.samples) return false;
  *out = rec.r;
  free_.Push(listed_.Pop());
  return true;
}

bool RequestList::Forget(const void* request) {
  // Forgotten records hold a null request, so a null search could match one of them.
  if (!request) return false;
  for (ULONG k = 0; k < listed_.Count(); ++k) {
    Record& rec = pool_[listed_.At(k)];
    if (rec.r.request != request) continue;
    rec.r.request = nullptr;
    rec.r.data = nullptr;
    rec.r.forgotten = true;
    return true;
  }
  return false;
}

ULONG RequestList::SamplesWanted() const {
  ULONG sum = 0;
  for (ULONG k = 0; k < listed_.Count(); ++k) {
    const Record& rec = pool_[listed_.At(k)];
    sum += rec.r.samples - rec.filled;
  }
  return sum;
}

void RequestList::Reset() {
  while (!listed_.Empty()) free_.Push(listed_.Pop());
}

NTSTATUS TakeInRequest(InputList& input, RequestList& requests, void* request, SHORT* data, ULONG dataUsed,
                       ULONG frameExtent, ULONG channels) {
  ULONG samples = 0;
  if (NTSTATUS s = RequestSamples(dataUsed, frameExtent, channels, &samples); !NT_SUCCESS(s)) return s;
  if (samples && !data) return STATUS_INVALID_PARAMETER;
  if (!requests.HasFreeRecord()) return STATUS_INSUFFICIENT_RESOURCES;
  if (NTSTATUS s = input.CanTake(samples); !NT_SUCCESS(s)) return s;
  // The checks above leave TakeIn and Add no way to fail, which is why their results are ignored
  // and the buffer is changed only from here on.
  if (channels == 2) FoldStereoInPlace(data, samples);
  input.TakeIn(data, samples);
  requests.Add(request, data, samples, channels);
  return STATUS_SUCCESS;
}

}  // namespace hwstream
