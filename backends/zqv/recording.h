// The module's test recording. With HKLM "SOFTWARE\<settings path>\zqv" "TestRecording" non-zero, an
// instance keeps in its root's folder C:\zqv-record what it sent and what it decoded: "<instance>-sent.bin"
// holds each payload of its send streams ({u32 timestamp, u8 marker, u16 size, payload}), and
// "<instance>-decoded.bin" the digest of each picture its receive streams decoded ({u16 width, u16 height,
// u64 digest}), so a test can decode one program's packets itself and compare with what another showed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/h263codec.h"
#include "core/transport.h"

namespace zqv {

inline constexpr char kRecordFolder[] = "C:\\zqv-record";

bool RecordingWanted(const std::string& settingsPath);
// With "TestSizeRequestDelay" (milliseconds) in the same key, an instance sends its requests for the
// peer's picture size only that long after they are made, as over a slow link, so a test can watch the
// wait for the new size; at most kMaxSizeRequestDelayMs, 0 (at once) when absent.
inline constexpr uint32_t kMaxSizeRequestDelayMs = 10000;
uint32_t SizeRequestDelayMs(const std::string& settingsPath);
// The send transport, keeping each payload it sends.
std::unique_ptr<MediaTransport> RecordSent(std::unique_ptr<MediaTransport> inner, const std::string& instanceName);

// The decoded pictures of one instance, appended as they are shown; any thread.
class PictureLog {
 public:
  explicit PictureLog(const std::string& instanceName);
  ~PictureLog();
  PictureLog(const PictureLog&) = delete;
  PictureLog& operator=(const PictureLog&) = delete;
  void Add(const I420Frame& picture);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// FNV-1a over the size and the picture's bytes.
uint64_t PictureDigest(const I420Frame& picture);

// The readers (a record cut short at the end is left out).
struct SentPayload {
  uint32_t timestamp = 0;
  bool marker = false;
  std::vector<uint8_t> payload;
};
std::vector<SentPayload> ReadSentLog(const std::string& hostPath);
struct DecodedPicture {
  int width = 0, height = 0;
  uint64_t digest = 0;
  bool operator==(const DecodedPicture&) const = default;
};
std::vector<DecodedPicture> ReadDecodedLog(const std::string& hostPath);

}  // namespace zqv
