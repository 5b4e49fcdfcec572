#include "session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "aecif/echo_canceller.h"
#include "base/codepage.h"
#include "core/core_config.h"
#include "kernel/files.h"
#include "kernelmode/ksintf.h"
#include "registry/registry.h"

namespace kshost {

namespace {

// The driver's vendor property set: item 2 sets the echo-canceller mode.
constexpr GUID kVendorSet = {0xE3DCA760, 0xACB2, 0x11D1, {0x95, 0xBF, 0x00, 0xA0, 0xC9, 0x24, 0x79, 0x47}};
constexpr ULONG kVendorModeItem = 2;
// The ring statistics block: six words, the write calls in word 4.
constexpr GUID kRingStatistics = {0x9A9E74A2, 0xF9F3, 0x11D1, {0x8F, 0xC1, 0x00, 0xA0, 0xC9, 0x72, 0x2B, 0x13}};
constexpr ULONG kRingStatisticsBytes = 24;
constexpr size_t kWriteCallsWord = 4;
// The trace's ring events; value 1 is an underflow.
constexpr uint32_t kTraceRingEvent = 0x20000000;
constexpr uint32_t kRingUnderflow = 1;
constexpr uint32_t kRingShiftRefused = 3;
constexpr const char* kTraceFile = "C:\\uni.log";
constexpr uint32_t kTraceBytes = 1u << 20;
constexpr uint64_t kCloseWait = 10 * kSampleRate;

// The frame's 32-bit settings; every other name the driver reads is text.
constexpr const char* kDwordValues[] = {"CALLCORE", "SETMODE", "IOTIMER",    "LATENCY",      "INJECTCOUNT",
                                        "PLAYWAVE", "CORRLOG", "UNILOGSIZE", "UNILOGMASK",   "SYSSPEED",
                                        "XTHDPRI",  "OPLBASE", "OPLMICGAIN", "OVERFLOWLEVEL"};
// Through the kernel's registry the driver reads a text value of at most 16 characters; a longer one
// reads as missing.
constexpr size_t kMaxText = 16;

bool IsDwordValue(const std::string& name) {
  return std::any_of(std::begin(kDwordValues), std::end(kDwordValues),
                     [&](const char* v) { return qz::CompareNoCase1252(name, v) == 0; });
}

bool ParseDword(const std::string& text, DWORD* value) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t from = hex ? 2 : 0;
  if (text.size() == from || text.size() - from > (hex ? 8u : 10u)) return false;
  uint64_t v = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
  }
  if (v > 0xFFFFFFFFull) return false;
  *value = static_cast<DWORD>(v);
  return true;
}

// The range of a text setting, or false for a name the driver does not read.
bool TextSettingRange(const std::string& name, double* lo, double* hi) {
  for (const hwframe::AecSettingRange& r : hwframe::kAecSettings) {
    if (qz::CompareNoCase1252(name, r.name) != 0) continue;
    *lo = r.lo;
    *hi = r.hi;
    return true;
  }
  hwdsp::CoreSettingInfo info{};
  for (size_t i = 0; hwdsp::CoreSetting(i, &info); ++i) {
    if (qz::CompareNoCase1252(name, info.name) != 0) continue;
    *lo = info.lo;
    *hi = info.hi;
    return true;
  }
  return false;
}

std::string SettingNames() {
  std::vector<const char*> names(std::begin(kDwordValues), std::end(kDwordValues));
  for (const hwframe::AecSettingRange& r : hwframe::kAecSettings) names.push_back(r.name);
  hwdsp::CoreSettingInfo info{};
  for (size_t i = 0; hwdsp::CoreSetting(i, &info); ++i) names.push_back(info.name);
  std::string text;
  size_t line = 0;
  for (const char* n : names) {
    const size_t length = std::strlen(n);
    if (line + 1 + length > 100) {
      text += "\n";
      line = 0;
    }
    text += line == 0 ? "  " : " ";
    text += n;
    line += length + 1;
  }
  return text;
}

std::string ServiceKeyPath(const std::string& service) { return "SYSTEM\\CurrentControlSet\\Services\\" + service; }

}  // namespace

Session::Session(SessionOptions options) : options_(std::move(options)) {
  options_.requestSamples = std::max<size_t>(options_.requestSamples, 1);
  options_.inFlight = std::max(options_.inFlight, 1);
  options_.step = std::max<uint64_t>(options_.step, 1);
}

Session::~Session() {
  if (loaded_) Close();
}

std::string Session::CheckConfig(const std::string& name, const std::string& value) {
  if (name.empty() || name.size() > 255 || name.find('\\') != std::string::npos)
    return "\"" + name + "\" is no value name";
  if (IsDwordValue(name)) {
    DWORD v;
    if (!ParseDword(value, &v)) return name + " takes a 32-bit number (decimal or 0x hex), not \"" + value + "\"";
    return {};
  }
  double lo = 0, hi = 0;
  if (!TextSettingRange(name, &lo, &hi))
    return "\"" + name + "\" is no setting of the driver; its settings are:\n" + SettingNames();
  if (value.size() > kMaxText) return name + ": the driver reads at most 16 characters of a text value";
  // Plain decimal only: the driver's own reading is lenient ("1,5" reads 15) and would take a typing
  // error for some other number.
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || !std::isfinite(number) || value.find_first_of("xXnN") != std::string::npos)
    return name + " takes a decimal number, not \"" + value + "\"";
  if (number < lo || number > hi) {
    char range[96];
    std::snprintf(range, sizeof range, " takes a value from %g to %g, not ", lo, hi);
    return name + range + value;
  }
  return {};
}

NTSTATUS Session::WriteConfig() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ServiceKeyPath(options_.service).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return STATUS_OBJECT_NAME_NOT_FOUND;
  std::vector<std::pair<std::string, std::string>> values = options_.config;
  // Ring events only, unless asked otherwise: enough to count underflows.
  const auto given = [&](const char* name) {
    return std::any_of(values.begin(), values.end(),
                       [&](const auto& v) { return qz::CompareNoCase1252(v.first, name) == 0; });
  };
  if (!given("UNILOGSIZE")) values.emplace_back("UNILOGSIZE", std::to_string(kTraceBytes));
  if (!given("UNILOGMASK")) values.emplace_back("UNILOGMASK", "0");
  NTSTATUS status = STATUS_SUCCESS;
  for (const auto& [name, text] : values) {
    if (!CheckConfig(name, text).empty()) {
      status = STATUS_INVALID_PARAMETER;
      break;
    }
    // What was there goes back at the close, so a run leaves the key as it found it.
    Saved saved{name, false, 0, {}};
    std::vector<BYTE> old(4096);
    DWORD type = 0, size = static_cast<DWORD>(old.size());
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, old.data(), &size) == ERROR_SUCCESS) {
      saved.existed = true;
      saved.type = type;
      saved.data.assign(old.begin(), old.begin() + size);
    }
    saved_.push_back(std::move(saved));
    LONG r;
    if (IsDwordValue(name)) {
      DWORD v = 0;
      ParseDword(text, &v);
      r = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    } else {
      r = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
    }
    if (r != ERROR_SUCCESS) {
      status = STATUS_UNSUCCESSFUL;
      break;
    }
  }
  RegCloseKey(key);
  return status;
}

NTSTATUS Session::Open(SampleSource* mic, SampleSource* far) {
  far_ = far;
  // The outside device before the load: what it keeps is no leak of the driver's.
  installedKsIntf_ = NT_SUCCESS(qz::kernelmode::InstallKsIntf());
  NTSTATUS status = host_.Load(options_.driverFile, options_.service);
  if (!NT_SUCCESS(status)) {
    if (installedKsIntf_) qz::kernelmode::RemoveKsIntf();
    installedKsIntf_ = false;
    return status;
  }
  loaded_ = true;
  if (options_.onLoad) options_.onLoad(host_);
  status = WriteConfig();
  if (!NT_SUCCESS(status)) return status;
  DeleteFileA(kTraceFile);
  const KSDATAFORMAT_WAVEFORMATEX format = WaveFormat(static_cast<WORD>(options_.channels));
  host_.capture().SetFormat(format);
  host_.render().SetFormat(format);
  // The render pin first: at one instant it plays out before the capture pin records.
  host_.render().Stream(&clock_, options_.renderJitter);
  host_.render().KeepPlayed(options_.keep);
  host_.capture().Stream(&clock_, options_.captureJitter, mic);
  status = host_.OpenFilter(&filter_);
  for (ULONG id : {3u, 2u, 0u, 1u}) {
    if (NT_SUCCESS(status)) status = host_.CreatePin(filter_, id, format, &pins_[id]);
  }
  if (!NT_SUCCESS(status)) return status;
  reads_ = std::make_unique<ClientStream>(pins_[0], ClientStream::Kind::kRead, options_.channels);
  writes_ = std::make_unique<ClientStream>(pins_[3], ClientStream::Kind::kWrite, options_.channels);
  return STATUS_SUCCESS;
}

NTSTATUS Session::SetAllStates(KSSTATE state) {
  const bool up = state != KSSTATE_STOP;
  // Data flows from the stand-ins inward: up, they start first; down, the client's pins stop first.
  std::vector<HANDLE> order = {
      host_.capture().handle(), host_.render().handle(), pins_[1], pins_[2], pins_[3], pins_[0]};
  if (!up) std::reverse(order.begin(), order.end());
  for (HANDLE h : order) {
    const Answer a = host_.SetState(h, state);
    if (!NT_SUCCESS(a.status)) return a.status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS Session::Start() {
  if (!reads_) return STATUS_INVALID_DEVICE_STATE;
  for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
    const NTSTATUS status = SetAllStates(s);
    if (!NT_SUCCESS(status)) return status;
  }
  if (options_.mode) {
    // A node property: the property and a node id.
    BYTE property[32] = {};
    const KSPROPERTY p{kVendorSet, kVendorModeItem, KSPROPERTY_TYPE_SET};
    std::memcpy(property, &p, sizeof p);
    DWORD mode = *options_.mode;
    const Answer a = host_.Property(filter_, property, sizeof property, &mode, sizeof mode);
    if (!NT_SUCCESS(a.status)) return a.status;
  }
  running_ = true;
  return STATUS_SUCCESS;
}

NTSTATUS Session::Stop() {
  if (!reads_) return STATUS_INVALID_DEVICE_STATE;
  running_ = false;
  const NTSTATUS status = SetAllStates(KSSTATE_STOP);
  Reap();
  return status;
}

std::array<ULONG, 6> Session::RingStatistics() {
  std::array<ULONG, 6> words{};
  for (const auto& b : qz::kernelmode::KsIntfBlocks()) {
    if (b.identifier == kRingStatistics && b.address && b.resolvedSize >= kRingStatisticsBytes) {
      std::memcpy(words.data(), b.address, kRingStatisticsBytes);
      break;
    }
  }
  return words;
}

void Session::TopUp() {
  while (static_cast<int>(reads_->outstanding()) < options_.inFlight) {
    if (reads_->Read(options_.requestSamples) != STATUS_PENDING) break;
  }
  std::vector<int16_t> frame;
  while (static_cast<int>(writes_->outstanding()) < options_.inFlight) {
    const size_t n = nextWrite_ ? nextWrite_ : options_.requestSamples;
    nextWrite_ = 0;
    frame.assign(n * options_.channels, 0);
    std::vector<int16_t> mono(n);
    if (far_) far_->Read(mono.data(), n);
    for (size_t i = 0; i < n; ++i) {
      for (unsigned c = 0; c < options_.channels; ++c) frame[i * options_.channels + c] = mono[i];
    }
    // The render side runs in this thread. The statistics are copied after every ring write, which
    // counts at least that write, and after an overflow's re-priming, which clears the count: a copy
    // with no writes made during this request is an overflow.
    const std::array<ULONG, 6> before = RingStatistics();
    const NTSTATUS status = writes_->Write(frame.data(), n);
    const std::array<ULONG, 6> after = RingStatistics();
    if (after != before && after[kWriteCallsWord] == 0) ++ring_.overflows;
    farWritten_ += n;
    if (status != STATUS_PENDING) break;
  }
}

void Session::Reap() {
  const auto count = [&](NTSTATUS s) {
    auto it = std::find_if(statuses_.begin(), statuses_.end(), [&](const auto& e) { return e.first == s; });
    if (it == statuses_.end()) {
      statuses_.emplace_back(s, 1);
    } else {
      ++it->second;
    }
  };
  if (reads_) {
    for (auto& d : reads_->Reap()) {
      count(d.status);
      if (options_.keep) out_.insert(out_.end(), d.samples.begin(), d.samples.end());
      outCount_ += d.samples.size();
    }
  }
  if (writes_) {
    for (const auto& d : writes_->Reap()) count(d.status);
  }
}

void Session::Pump(uint64_t samples) {
  while (samples > 0) {
    if (running_ && reads_) TopUp();
    const uint64_t n = std::min(samples, options_.step);
    clock_.Advance(n);
    samples -= n;
    Reap();
  }
}

bool Session::PumpUntilOut(uint64_t count, uint64_t limit) {
  uint64_t passed = 0;
  while (outCount_ < count) {
    if (passed >= limit) return false;
    Pump(options_.step);
    passed += options_.step;
  }
  return true;
}

uint64_t Session::finishedWith(NTSTATUS status) const {
  for (const auto& [s, n] : statuses_) {
    if (s == status) return n;
  }
  return 0;
}

size_t Session::unfinished() const {
  if (!reads_ && !writes_) return unfinishedAtClose_;
  return (reads_ ? reads_->outstanding() : 0) + (writes_ ? writes_->outstanding() : 0);
}

uint64_t Session::outOfOrder() const {
  return (reads_ ? reads_->outOfOrder() : 0) + (writes_ ? writes_->outOfOrder() : 0);
}

void Session::RestoreConfig() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ServiceKeyPath(options_.service).c_str(), 0, KEY_ALL_ACCESS, &key) !=
      ERROR_SUCCESS)
    return;
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->existed) {
      RegSetValueExA(key, it->name.c_str(), 0, it->type, it->data.data(), static_cast<DWORD>(it->data.size()));
    } else {
      RegDeleteValueA(key, it->name.c_str());
    }
  }
  saved_.clear();
  RegCloseKey(key);
}

void Session::CountUnderflows() {
  HANDLE f = CreateFileA(kTraceFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  ring_.traced = true;
  // Records of 12 bytes: the event bit, its time and its value.
  BYTE record[12];
  DWORD got = 0;
  for (uint64_t seen = 0; seen < kTraceBytes / sizeof record; ++seen) {
    if (!ReadFile(f, record, sizeof record, &got, nullptr) || got != sizeof record) break;
    uint32_t tag, value;
    std::memcpy(&tag, record, 4);
    std::memcpy(&value, record + 8, 4);
    if (tag == kTraceRingEvent && value == kRingUnderflow) ++ring_.underflows;
    if (tag == kTraceRingEvent && value == kRingShiftRefused) ++ring_.refusedShifts;
  }
  CloseHandle(f);
}

NTSTATUS Session::Close() {
  if (!loaded_) return STATUS_SUCCESS;
  running_ = false;
  // A close may wait for what the driver sent down to the stand-ins, which keep running as sound
  // hardware would: the clock goes on while another thread closes.
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    for (ULONG id : {0u, 3u, 1u, 2u}) {
      if (pins_[id]) host_.Close(pins_[id]);
      pins_[id] = nullptr;
    }
    if (filter_) host_.Close(filter_);
    filter_ = nullptr;
    closed = true;
  });
  for (uint64_t waited = 0; !closed; waited += options_.step) {
    if (waited == kCloseWait) std::fprintf(stderr, "kshost: the driver has not closed after 10 s of audio\n");
    clock_.Advance(options_.step);
    Reap();
  }
  closer.join();
  Reap();
  unfinishedAtClose_ = unfinished();
  // Whatever the driver still holds is cancelled while it is still loaded.
  reads_.reset();
  writes_.reset();
  // The trace is written by a work item queued at pin 1's close.
  qz::kernelmode::DrainWorkItems();
  CountUnderflows();
  // The outside device goes after the driver let go of it, before the leak count.
  if (installedKsIntf_) qz::kernelmode::RemoveKsIntf();
  installedKsIntf_ = false;
  leaks_ = host_.Unload();
  loaded_ = false;
  RestoreConfig();
  return STATUS_SUCCESS;
}

}  // namespace kshost
