/*
 * Copies the payloads handed to a send transport into a per-instance file, and logs decoded
 * pictures as their size and a digest. Both writers build a whole record in memory with Put and
 * pass it to an Appender, which keeps threads from mixing their bytes. The two readers walk the
 * same layouts with Get, so a change to a record's fields has to be made on both sides. The
 * registry switches are read afresh on each call; nothing is cached.
 */
#include "recording.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kernel/drivemap.h"
#include "kernel/files.h"
#include "registry/registry.h"

namespace zqv {

namespace {

// Only a plain name reaches a file name; anything else becomes "_".
std::string FileNameOf(const std::string& instanceName, const char* suffix) {
  // At most 64 characters are kept, one for one: "Cam 1" becomes "Cam_1". Names that differ only
  // in replaced characters, such as "a.b" and "a_b", share a file.
  std::string name;
  for (char c : instanceName.substr(0, 64)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    name += plain ? c : '_';
  }
  // The result is ignored because the folder usually exists already. If it cannot be made, the
  // later fopen fails and the Appender drops its records quietly.
  CreateDirectoryA(kRecordFolder, nullptr);
  return qz::ToHostPath(std::string(kRecordFolder) + "\\" + name + suffix);
}

// One file appended a whole record at a time.
class Appender {
 public:
  // Append mode keeps what earlier runs recorded under the same name, so a reader may meet older
  // records first.
  explicit Appender(const std::string& path) : file_(std::fopen(path.c_str(), "ab")) {}
  ~Appender() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void Write(const std::vector<uint8_t>& record) {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr) return;
    std::fwrite(record.data(), 1, record.size(), file_);
    // Flushed per record, so a reader that opens the file while the stream still runs finds the
    // records written so far.
    std::fflush(file_);
  }

 private:
  std::mutex mutex_;
  std::FILE* file_;
};

// Low byte first, whatever the host's order: 0x0123 in 2 bytes is stored as 23 01. Bytes of the
// value above the given count are dropped.
void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// The inverse of Put. The caller checks that at + bytes lies within the data; the widening before
// the shift is needed for 8-byte values, where an int could not be shifted by 32 or more.
uint64_t Get(const std::vector<uint8_t>& in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{in[at + i]} << (8 * i);
  return v;
}

// A file that cannot be opened reads as empty, so the log readers then return no records.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> data;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return data;
}

class RecordingTransport : public MediaTransport {
 public:
  RecordingTransport(std::unique_ptr<MediaTransport> inner, const std::string& path)
      : inner_(std::move(inner)), file_(path) {}
  bool Send(const uint8_t* payload, size_t size, uint32_t timestamp, bool marker) override {
    // The record's size field has 16 bits. A larger payload is left out of the file but still goes
    // to the inner transport, whose result does not affect the recording.
    if (size <= 0xFFFF) {
      std::vector<uint8_t> record;
      Put(record, timestamp, 4);
      Put(record, marker ? 1 : 0, 1);
      Put(record, size, 2);
      record.insert(record.end(), payload, payload + size);
      file_.Write(record);
    }
    return inner_->Send(payload, size, timestamp, marker);
  }
  bool SetSink(PacketSink sink) override { return inner_->SetSink(std::move(sink)); }
  bool Stats(StreamStats& out) override { return inner_->Stats(out); }
  uint32_t RateCapBps() override { return inner_->RateCapBps(); }
  bool TakeKeyFrameRequest() override { return inner_->TakeKeyFrameRequest(); }
  bool AskKeyFrame() override { return inner_->AskKeyFrame(); }

 private:
  std::unique_ptr<MediaTransport> inner_;
  Appender file_;
};

}  // namespace

namespace {

// A missing key, a missing value or one that is not a DWORD counts as 0, which leaves each test
// switch off.
DWORD TestNumber(const std::string& settingsPath, const char* name) {
  const std::string key = "SOFTWARE\\" + settingsPath + "\\zqv";
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return 0;
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(k);
  return r == ERROR_SUCCESS && type == REG_DWORD ? value : 0;
}

}  // namespace

bool RecordingWanted(const std::string& settingsPath) { return TestNumber(settingsPath, "TestRecording") != 0; }

uint32_t SizeRequestDelayMs(const std::string& settingsPath) {
  return std::min<uint32_t>(TestNumber(settingsPath, "TestSizeRequestDelay"), kMaxSizeRequestDelayMs);
}

std::unique_ptr<MediaTransport> RecordSent(std::unique_ptr<MediaTransport> inner, const std::string& instanceName) {
  if (!inner) return inner;
  return std::make_unique<RecordingTransport>(std::move(inner), FileNameOf(instanceName, "-sent.bin"));
}

struct PictureLog::Impl {
  explicit Impl(const std::string& path) : file(path) {}
  Appender file;
};

PictureLog::PictureLog(const std::string& instanceName)
    : impl_(std::make_unique<Impl>(FileNameOf(instanceName, "-decoded.bin"))) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
PictureLog::~PictureLog() = default;

void PictureLog::Add(const I420Frame& picture) {
  std::vector<uint8_t> record;
  Put(record, static_cast<uint16_t>(picture.width), 2);
  Put(record, static_cast<uint16_t>(picture.height), 2);
  Put(record, PictureDigest(picture), 8);
  impl_->file.Write(record);
}

uint64_t PictureDigest(const I420Frame& picture) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  // The size is mixed in ahead of the pixels, so equal bytes shown as 176x144 and as 144x176 give
  // different digests.
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(picture.width >> (8 * i)));
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(picture.height >> (8 * i)));
  for (uint8_t b : picture.data) mix(b);
  return h;
}

std::vector<SentPayload> ReadSentLog(const std::string& hostPath) {
  const std::vector<uint8_t> data = ReadAll(hostPath);
  std::vector<SentPayload> out;
  // The head is 4 + 1 + 2 = 7 bytes. A 100-byte payload at offset 0 takes 107 bytes, so the next
  // record starts at 107; fewer than 7 bytes left end the walk.
  for (size_t at = 0; at + 7 <= data.size();) {
    const size_t size = Get(data, at + 5, 2);
    if (at + 7 + size > data.size()) break;
    SentPayload p;
    p.timestamp = static_cast<uint32_t>(Get(data, at, 4));
    p.marker = data[at + 4] != 0;
    p.payload.assign(data.begin() + static_cast<long>(at + 7), data.begin() + static_cast<long>(at + 7 + size));
    out.push_back(std::move(p));
    at += 7 + size;
  }
  return out;
}

std::vector<DecodedPicture> ReadDecodedLog(const std::string& hostPath) {
  const std::vector<uint8_t> data = ReadAll(hostPath);
  std::vector<DecodedPicture> out;
  // Records are fixed at 2 + 2 + 8 = 12 bytes, so a 30-byte file yields two pictures and its last
  // 6 bytes are ignored.
  for (size_t at = 0; at + 12 <= data.size(); at += 12) {
    out.push_back({static_cast<int>(Get(data, at, 2)), static_cast<int>(Get(data, at + 2, 2)), Get(data, at + 4, 8)});
  }
  return out;
}

}  // namespace zqv
