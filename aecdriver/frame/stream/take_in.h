// Client requests into 60-sample blocks and processed blocks back into the same requests.
//
// Each direction keeps an input list (request samples not yet cut), a processed list (blocks whose
// result waits to go back) and a request list (records of the requests being filled, oldest first).
// All storage is fixed when the lists are made; taking in, cutting and filling allocate nothing.
// The lists take no lock: the direction that owns them serialises its callers.
#pragma once

#include <memory>

#include "kernelmode/ntstatus.h"

namespace hwstream {

inline constexpr ULONG kBlockSamples = 60;
inline constexpr ULONG kChunkSamples = 2048;
inline constexpr ULONG kPoolElements = 6;

// Samples per channel of a request: DataUsed / (2 x channels). Only mono and stereo are carried
// (STATUS_INVALID_PARAMETER otherwise); DataUsed beyond the buffer's extent is refused with
// STATUS_INVALID_BUFFER_SIZE.
NTSTATUS RequestSamples(ULONG dataUsed, ULONG frameExtent, ULONG channels, ULONG* samples);

// Stereo to mono in place: sample i = (left + right) / 2, truncated toward zero.
void FoldStereoInPlace(SHORT* data, ULONG frames);
// Mono back to stereo in place, each sample into left and right; data has room for 2 x frames.
void ExpandMonoInPlace(SHORT* data, ULONG frames);

// Fixed ring of indices into a pool, oldest first.
class IndexFifo {
 public:
  explicit IndexFifo(ULONG room) : slots_(new ULONG[room]), room_(room) {}
  bool Empty() const { return count_ == 0; }
  ULONG Count() const { return count_; }
  ULONG Front() const { return slots_[head_]; }
  ULONG At(ULONG i) const { return slots_[(head_ + i) % room_]; }
  void Push(ULONG v) { slots_[(head_ + count_++) % room_] = v; }
  ULONG Pop() {
    ULONG v = slots_[head_];
    head_ = (head_ + 1) % room_;
    --count_;
    return v;
  }
  void Clear() { head_ = count_ = 0; }

 private:
  std::unique_ptr<ULONG[]> slots_;
  ULONG room_;
  ULONG head_ = 0;
  ULONG count_ = 0;
};

// Request samples waiting to be cut, in chunks of kChunkSamples from a fixed pool. A request larger
// than one chunk is spread over several.
class InputList {
 public:
  explicit InputList(ULONG chunks = kPoolElements);

  // Chunks a request of this many samples needs.
  static ULONG ChunksFor(ULONG samples) { return (samples + kChunkSamples - 1) / kChunkSamples; }
  // All or nothing: STATUS_INVALID_BUFFER_SIZE when the request could never fit the pool,
  // STATUS_INSUFFICIENT_RESOURCES when too few chunks are free now; nothing is taken then.
  NTSTATUS CanTake(ULONG samples) const;
  NTSTATUS TakeIn(const SHORT* mono, ULONG samples);
  // Copies the oldest kBlockSamples samples out; false (nothing taken) when fewer are listed.
  bool Cut(SHORT* block);

  ULONG TotalSamples() const { return total_; }
  ULONG ListedChunks() const { return listed_.Count(); }
  ULONG FreeChunks() const { return free_.Count(); }
  ULONG PoolChunks() const { return poolSize_; }
  void Reset();

 private:
  struct Chunk {
    ULONG left = 0;
    ULONG readPos = 0;
    SHORT data[kChunkSamples];
  };
  std::unique_ptr<Chunk[]> pool_;
  ULONG poolSize_;
  IndexFifo listed_;
  IndexFifo free_;
  ULONG total_ = 0;
};

// Blocks cut from the input list and processed, waiting to be copied into requests.
struct ProcessBlock {
  SHORT input[kBlockSamples];
  SHORT output[kBlockSamples];
  bool useOutput = false;  // the echo canceller produced a result
  const SHORT* Result() const { return useOutput ? output : input; }
};

class ProcessedList {
 public:
  explicit ProcessedList(ULONG blocks = kPoolElements);

  // Takes a free block and cuts the next kBlockSamples input samples into it; null (nothing taken)
  // when no block is free or the input holds too few.
  ProcessBlock* CutBlock(InputList& input);
  void Append(ProcessBlock* block);
  // Gives back a block taken by CutBlock that will not be listed.
  void GiveBack(ProcessBlock* block);
  // Copies up to n result samples from the oldest blocks (a null `dest` drops them); used-up blocks
  // return to the pool.
  ULONG CopyOut(SHORT* dest, ULONG n);

  ULONG TotalSamples() const { return total_; }
  ULONG FreeBlocks() const { return free_.Count(); }
  void Reset();

 private:
  ULONG IndexOf(const ProcessBlock* block) const;
  std::unique_ptr<ProcessBlock[]> pool_;
  ULONG poolSize_;
  IndexFifo listed_;
  IndexFifo free_;
  ULONG headRead_ = 0;  // samples already copied out of the oldest block
  ULONG total_ = 0;
};

// A request being filled. The record carries its own request, so whatever becomes of other
// requests, the processed samples go back into the one they came from. A request cancelled while
// listed keeps its record until filled: its samples are still in the input, and the record takes
// exactly those out again, dropping them (Forget), so nothing is written into a request that is gone.
struct FilledRequest {
  void* request = nullptr;
  SHORT* data = nullptr;  // mono samples, [0, samples)
  ULONG samples = 0;
  ULONG channels = 1;
  bool forgotten = false;  // cancelled while listed: request and data are null
};

class RequestList {
 public:
  explicit RequestList(ULONG records = kPoolElements);

  bool HasFreeRecord() const { return !free_.Empty(); }
  NTSTATUS Add(void* request, SHORT* data, ULONG samples, ULONG channels);
  // Copies processed samples into the oldest record, as many as are there; a record may fill over
  // several calls. When the oldest is full it leaves the list and is given out (its samples still
  // mono: the caller expands stereo with ExpandMonoInPlace once it has used them).
  bool FillOldest(ProcessedList& processed, FilledRequest* out);

  // The request was cancelled: its record stays listed to take its samples out, but drops them.
  // False when no listed record holds the request.
  bool Forget(const void* request);

  ULONG Count() const { return listed_.Count(); }
  ULONG SamplesWanted() const;
  void Reset();

 private:
  struct Record {
    FilledRequest r;
    ULONG filled = 0;
  };
  std::unique_ptr<Record[]> pool_;
  IndexFifo listed_;
  IndexFifo free_;
};

// Takes a client request in: checks its size and channels, folds stereo to mono in its own buffer,
// spreads its samples over input chunks and lists its record. All or nothing: on any failure
// nothing is listed and the buffer is untouched, so the caller can complete the request with the
// status at once instead of leaving it stranded.
NTSTATUS TakeInRequest(InputList& input, RequestList& requests, void* request, SHORT* data, ULONG dataUsed,
                       ULONG frameExtent, ULONG channels);

}  // namespace hwstream
