// Taking client requests in, cutting 60-sample blocks and filling the same requests back.
#include "frame/stream/take_in.h"

#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <vector>

namespace hwstream {
namespace {

TEST(RequestSamples, CountsPerChannelAndRefusesOddShapes) {
  struct Case {
    ULONG dataUsed, extent, channels;
    NTSTATUS status;
    ULONG samples;
  };
  // The count is the bytes used divided by 2 * channels, rounded down: 480 / 4 = 120 for stereo,
  // while 3 bytes do not make one 4-byte stereo frame and give 0. More bytes used than the extent,
  // 482 against 480, is refused.
  const Case cases[] = {
      {480, 480, 1, STATUS_SUCCESS, 240},
      {480, 960, 2, STATUS_SUCCESS, 120},
      {481, 481, 1, STATUS_SUCCESS, 240},  // a stray byte is not a sample
      {3, 4, 2, STATUS_SUCCESS, 0},
      {0, 0, 1, STATUS_SUCCESS, 0},
      {480, 480, 0, STATUS_INVALID_PARAMETER, 0},
      {480, 480, 3, STATUS_INVALID_PARAMETER, 0},
      {482, 480, 1, STATUS_INVALID_BUFFER_SIZE, 0},
  };
  for (const Case& c : cases) {
    // Starting from 99 shows that a refusal also sets the count to 0 and does not leave the
    // caller's old value.
    ULONG samples = 99;
    EXPECT_EQ(RequestSamples(c.dataUsed, c.extent, c.channels, &samples), c.status)
        << c.dataUsed << "/" << c.extent << "/" << c.channels;
    EXPECT_EQ(samples, c.samples) << c.dataUsed << "/" << c.channels;
  }
}

TEST(StereoFolding, AveragesTowardZeroAndExpandsBackInPlace) {
  struct Case {
    SHORT left, right, mono;
  };
  // (-3 + 0) / 2 must give -1, where an arithmetic right shift would give -2. The rows with 32767
  // twice and -32768 twice have sums that do not fit in a SHORT, so they catch an addition done in
  // 16 bits.
  const Case cases[] = {
      {-3, 0, -1},        {3, 0, 1},          {-3, -4, -3}, {1, -2, 0}, {32767, 32767, 32767}, {-32768, -32768, -32768},
      {32767, -32768, 0}, {-32768, 32767, 0},
  };
  std::vector<SHORT> buf;
  for (const Case& c : cases) {
    buf.push_back(c.left);
    buf.push_back(c.right);
  }
  const ULONG frames = static_cast<ULONG>(std::size(cases));
  FoldStereoInPlace(buf.data(), frames);
  // After folding, the mono samples sit packed in the first half of the buffer.
  for (ULONG i = 0; i < frames; ++i) EXPECT_EQ(buf[i], cases[i].mono) << cases[i].left << "," << cases[i].right;

  // Source and target overlap: sample 0 belongs in slots 0 and 1, but slot 1 still holds sample 1.
  // An expansion that lost unread samples this way would fail from the second frame on.
  ExpandMonoInPlace(buf.data(), frames);
  for (ULONG i = 0; i < frames; ++i) {
    EXPECT_EQ(buf[2 * i], cases[i].mono) << i;
    EXPECT_EQ(buf[2 * i + 1], cases[i].mono) << i;
  }
}

TEST(InputList, ChunkCountsAndTheLargestRequest) {
  struct Case {
    ULONG samples, chunks;
  };
  // A chunk holds 2048 samples and a part of one counts as a whole, so 2049 needs two. 12288 is
  // exactly six chunks; 12289 needs a seventh.
  const Case cases[] = {{0, 0}, {1, 1}, {2048, 1}, {2049, 2}, {4096, 2}, {12288, 6}, {12289, 7}};
  for (const Case& c : cases) EXPECT_EQ(InputList::ChunksFor(c.samples), c.chunks) << c.samples;

  InputList input;
  std::vector<SHORT> big(12289, 1);
  // The pool has six chunks, so this request could never fit and gets its own status. The single
  // sample refused further down would fit once chunks come back, so it is reported as a shortage
  // instead.
  EXPECT_EQ(input.TakeIn(big.data(), 12289), STATUS_INVALID_BUFFER_SIZE);
  EXPECT_EQ(input.FreeChunks(), 6u);
  EXPECT_EQ(input.TakeIn(big.data(), 12288), STATUS_SUCCESS);
  EXPECT_EQ(input.ListedChunks(), 6u);
  EXPECT_EQ(input.TakeIn(big.data(), 1), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(input.TotalSamples(), 12288u);
}

TEST(InputList, CutsWholeBlocksAndCarriesTheRemainderOver) {
  InputList input;
  std::vector<SHORT> ramp(300);
  std::iota(ramp.begin(), ramp.end(), SHORT{0});
  SHORT block[kBlockSamples];

  // 240 samples are exactly four blocks of 60, so nothing stays behind to hold the chunk.
  ASSERT_EQ(input.TakeIn(ramp.data(), 240), STATUS_SUCCESS);
  int blocks = 0;
  while (input.Cut(block)) ++blocks;
  EXPECT_EQ(blocks, 4);
  EXPECT_EQ(input.TotalSamples(), 0u);
  EXPECT_EQ(input.FreeChunks(), 6u) << "a used-up chunk goes back";

  ASSERT_EQ(input.TakeIn(ramp.data(), 250), STATUS_SUCCESS);
  blocks = 0;
  while (input.Cut(block)) ++blocks;
  EXPECT_EQ(blocks, 4);
  // 250 - 4 * 60 = 10 samples are too few for a block, and they keep their chunk listed.
  EXPECT_EQ(input.TotalSamples(), 10u);
  EXPECT_EQ(input.ListedChunks(), 1u);

  // The next write completes the block across the two chunks.
  ASSERT_EQ(input.TakeIn(ramp.data() + 250, 50), STATUS_SUCCESS);
  // The 10 samples left over and the 50 new ones make one block with the values 240 to 299, after
  // which both chunks are free.
  ASSERT_TRUE(input.Cut(block));
  for (ULONG i = 0; i < kBlockSamples; ++i) EXPECT_EQ(block[i], SHORT(240 + i)) << i;
  EXPECT_FALSE(input.Cut(block));
  EXPECT_EQ(input.FreeChunks(), 6u);
}

// One direction's lists run the way the engine drives them: requests of many sizes, mono and
// stereo, taken in; blocks cut, "processed" and filled back until nothing more can be cut.
struct Direction {
  InputList input;
  ProcessedList processed;
  RequestList requests;
  std::vector<FilledRequest> done;

  // Processing: the output is the input plus one, so a block passed on unprocessed would show.
  void Loop(bool canceller) {
    // Finished requests are filled after every block, not once at the end, so blocks return to
    // their small pool as the cutting goes on. A request of 5000 samples needs more than 80
    // blocks, while the pool holds six.
    while (ProcessBlock* b = processed.CutBlock(input)) {
      if (canceller) {
        // Without this step useOutput is not set here and the input samples are what the request
        // gets back.
        for (ULONG i = 0; i < kBlockSamples; ++i) b->output[i] = static_cast<SHORT>(b->input[i] + 1);
        b->useOutput = true;
      }
      processed.Append(b);
      FilledRequest f;
      // One block can finish several small requests, for example three of 20 samples, so filling
      // repeats until no request is complete.
      while (requests.FillOldest(processed, &f)) {
        // The request is filled with mono samples, so widening has to wait until all f.samples of
        // them are in place.
        if (f.channels == 2) ExpandMonoInPlace(f.data, f.samples);
        done.push_back(f);
      }
    }
  }
};

TEST(TakeIn, CounterRampComesBackWholeInTheSameRequestsWhateverTheirSize) {
  Direction d;
  // The sizes cover whole blocks, less than a block, an empty request, and both sides of the
  // 2048-sample chunk edge. They add up to 13263 = 221 * 60 + 3, so three samples cannot be
  // processed and only the last request, of 119, stays listed.
  const ULONG sizes[] = {240, 250, 17, 5000, 60, 0, 2048, 2049, 1, 479, 3000, 119};
  std::deque<std::vector<SHORT>> buffers;  // stable addresses
  std::vector<void*> order;
  int next = 0;  // the ramp, in mono samples
  int k = 0;
  for (ULONG samples : sizes) {
    // The second, fifth, eighth and eleventh requests are stereo, so the channel count changes
    // while earlier requests may still be waiting.
    const ULONG channels = (k++ % 3 == 1) ? 2 : 1;
    std::vector<SHORT>& buf = buffers.emplace_back(samples * channels);
    for (ULONG i = 0; i < samples; ++i) {
      const SHORT s = static_cast<SHORT>(next++);
      if (channels == 2) {
        // left and right differ by 2, so the average is the ramp value exactly
        buf[2 * i] = static_cast<SHORT>(s - 1);
        buf[2 * i + 1] = static_cast<SHORT>(s + 1);
      } else {
        buf[i] = s;
      }
    }
    const ULONG bytes = samples * channels * 2;
    ASSERT_EQ(TakeInRequest(d.input, d.requests, &buf, buf.data(), bytes, bytes, channels), STATUS_SUCCESS) << samples;
    order.push_back(&buf);
    d.Loop(true);
  }
  // What is left cannot make a block: the last request waits for more input.
  EXPECT_LT(d.input.TotalSamples(), kBlockSamples);
  EXPECT_EQ(d.processed.TotalSamples(), 0u);

  ULONG out = 0;
  int expected = 0;
  ASSERT_EQ(d.done.size() + d.requests.Count(), order.size());
  for (size_t r = 0; r < d.done.size(); ++r) {
    const FilledRequest& f = d.done[r];
    ASSERT_EQ(f.request, order[r]) << "requests come back in their own order";
    auto& buf = *static_cast<std::vector<SHORT>*>(f.request);
    ASSERT_EQ(f.data, buf.data());
    for (ULONG i = 0; i < f.samples; ++i, ++expected) {
      // The loop added one to each sample. Both channels of a stereo request carry the same value,
      // since they were expanded from one mono sample.
      const SHORT want = static_cast<SHORT>(expected + 1);
      for (ULONG ch = 0; ch < f.channels; ++ch)
        ASSERT_EQ(buf[i * f.channels + ch], want) << "request " << r << " sample " << i;
    }
    out += f.samples;
  }
  // Requests still listed hold the rest: the processed part already in place, the remainder in
  // the input.
  ULONG pending = 0;
  // A request still listed counts here with its full size, although part of it may already be
  // filled: 13144 returned plus 119 pending gives 13263.
  for (size_t r = d.done.size(); r < order.size(); ++r) pending += sizes[r];
  EXPECT_EQ(out + pending, static_cast<ULONG>(next));
  // The last request lacks just the three samples that are still waiting in the input.
  EXPECT_EQ(d.requests.SamplesWanted(), d.input.TotalSamples())
      << "every sample not yet returned is still in the input";
  EXPECT_EQ(d.input.FreeChunks() + d.input.ListedChunks(), d.input.PoolChunks());
  EXPECT_EQ(d.processed.FreeBlocks(), kPoolElements);
}

TEST(TakeIn, ARefusedRequestLeavesNothingBehindAndDoesNotShiftThePairing) {
  Direction d;
  // The values 77 in b belong to a request that is always refused. If its samples or its record
  // stayed behind, c would come back with the wrong data or in the wrong place.
  std::vector<SHORT> a(240), b(240, 77), c(240), e(2 * 240, 5);
  std::iota(a.begin(), a.end(), SHORT{0});
  std::iota(c.begin(), c.end(), SHORT{1000});
  ASSERT_EQ(TakeInRequest(d.input, d.requests, &a, a.data(), 480, 480, 1), STATUS_SUCCESS);
  struct Refusal {
    void* request;
    SHORT* data;
    ULONG dataUsed, extent, channels;
    NTSTATUS status;
  };
  // The last row claims 12289 stereo frames, one sample more than six chunks hold, although e has
  // only 240 frames. The refusal therefore has to come before any sample is folded.
  const Refusal refusals[] = {
      {&b, b.data(), 480, 480, 3, STATUS_INVALID_PARAMETER},
      {&b, b.data(), 480, 480, 0, STATUS_INVALID_PARAMETER},
      {&b, b.data(), 482, 480, 1, STATUS_INVALID_BUFFER_SIZE},
      {&b, nullptr, 480, 480, 1, STATUS_INVALID_PARAMETER},
      {&e, e.data(), 2 * 12289 * 2, 2 * 12289 * 2, 2, STATUS_INVALID_BUFFER_SIZE},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(TakeInRequest(d.input, d.requests, r.request, r.data, r.dataUsed, r.extent, r.channels), r.status);
    EXPECT_EQ(d.requests.Count(), 1u);
    EXPECT_EQ(d.input.TotalSamples(), 240u);
  }
  EXPECT_EQ(e, std::vector<SHORT>(2 * 240, 5)) << "a refused stereo request is not folded";
  ASSERT_EQ(TakeInRequest(d.input, d.requests, &c, c.data(), 480, 480, 1), STATUS_SUCCESS);
  // Samples pass unprocessed, so a and c must each get back exactly what they brought: 480
  // samples, eight blocks, four for each request.
  d.Loop(false);
  ASSERT_EQ(d.done.size(), 2u);
  EXPECT_EQ(d.done[0].request, &a);
  EXPECT_EQ(d.done[1].request, &c);
  for (int i = 0; i < 240; ++i) {
    EXPECT_EQ(a[i], i);
    EXPECT_EQ(c[i], 1000 + i);
  }
}

TEST(TakeIn, AllRecordsOrChunksInUseRefusesTheNextRequestUntouched) {
  Direction d;
  std::vector<std::vector<SHORT>> bufs(7, std::vector<SHORT>(20, 3));
  // 20 samples each: no block can be cut, so all six records stay listed.
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(TakeInRequest(d.input, d.requests, &bufs[i], bufs[i].data(), 40, 40, 1), STATUS_SUCCESS);
  EXPECT_EQ(TakeInRequest(d.input, d.requests, &bufs[6], bufs[6].data(), 40, 40, 1), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(d.requests.Count(), 6u);
  EXPECT_EQ(d.input.TotalSamples(), 120u);
  // Each of the two blocks finishes three requests of 20 samples.
  d.Loop(false);
  EXPECT_EQ(d.done.size(), 6u) << "120 samples make two blocks that fill all six";

  // Free records but too few free chunks for a request spread over several.
  Direction e;
  std::vector<SHORT> big(5 * kChunkSamples, 1), more(2 * kChunkSamples, 2);
  ASSERT_EQ(TakeInRequest(e.input, e.requests, &big, big.data(), ULONG(big.size() * 2), ULONG(big.size() * 2), 1),
            STATUS_SUCCESS);
  // Five of the six chunks are in use and this request needs two. It is refused whole: the one
  // free chunk stays free and no record is listed.
  EXPECT_EQ(TakeInRequest(e.input, e.requests, &more, more.data(), ULONG(more.size() * 2), ULONG(more.size() * 2), 1),
            STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(e.requests.Count(), 1u);
  EXPECT_EQ(e.input.FreeChunks(), 1u);
}

TEST(TakeIn, ResetReturnsEveryElement) {
  Direction d;
  std::vector<SHORT> a(250, 1), b(100, 2);
  ASSERT_EQ(TakeInRequest(d.input, d.requests, &a, a.data(), 500, 500, 1), STATUS_SUCCESS);
  ASSERT_EQ(TakeInRequest(d.input, d.requests, &b, b.data(), 200, 200, 1), STATUS_SUCCESS);
  // Cutting one block before the reset puts something in each list: 60 processed samples, 290
  // still in the input and two waiting requests.
  ProcessBlock* blk = d.processed.CutBlock(d.input);
  ASSERT_NE(blk, nullptr);
  d.processed.Append(blk);
  d.input.Reset();
  d.processed.Reset();
  d.requests.Reset();
  EXPECT_EQ(d.input.FreeChunks(), kPoolElements);
  EXPECT_EQ(d.input.TotalSamples(), 0u);
  EXPECT_EQ(d.processed.FreeBlocks(), kPoolElements);
  EXPECT_EQ(d.processed.TotalSamples(), 0u);
  EXPECT_EQ(d.requests.Count(), 0u);
  std::vector<SHORT> c(60, 3);
  // Six adds succeed only if both records used before the reset came back.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d.requests.Add(&c, c.data(), 60, 1), STATUS_SUCCESS) << i;
}

}  // namespace
}  // namespace hwstream
