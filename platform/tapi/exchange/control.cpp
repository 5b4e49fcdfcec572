/*
 * Talks to an exchange over one socket, turning typed calls into records and the answers back into
 * values. ExchangeClient connects, introduces itself with a Hello and offers send, receive and
 * request on the connection; ControlClient builds Control requests on top. A request is matched to
 * the next Reply by order alone, so requests must not overlap on one client. Records that arrive
 * ahead of the reply are handed to the caller or dropped, and Status builds its answer from them.
 */
#include "tapi/exchange/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tapi/exchange/switchboard.h"

namespace qz::exchange {
namespace {

uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

ExchangeClient::ExchangeClient(const std::string& exchangeName, const std::string& rootKey, int timeoutMs)
    : timeoutMs_(timeoutMs) {
  fd_ = Connect(exchangeName);
  if (fd_ < 0) return;
  Message hello;
  hello.type = MessageType::Hello;
  hello.value = kVersion;
  hello.digits = rootKey;
  std::optional<uint32_t> reply = Request(hello);
  // Silence and a nonzero reply both count as refusal; closing here makes Connected() false and
  // later sends fail.
  if (!reply || *reply != 0) {
    close(fd_);
    fd_ = -1;
  }
}

ExchangeClient::~ExchangeClient() {
  if (fd_ >= 0) close(fd_);
}

bool ExchangeClient::Send(const Message& message) { return fd_ >= 0 && SendRecord(fd_, message, timeoutMs_); }

std::optional<Message> ExchangeClient::Receive(int timeoutMs) {
  const uint64_t deadline = NowMs() + static_cast<uint64_t>(timeoutMs);
  for (;;) {
    // Records already buffered come first, so they are still delivered after the connection has
    // closed.
    if (auto m = reader_.Next()) return m;
    if (fd_ < 0 || reader_.error() != WireError::None) return std::nullopt;
    const uint64_t now = NowMs();
    if (now >= deadline) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    // A time-out and an interrupted poll both go back to the deadline check, so a signal does not
    // cut the wait short.
    if (poll(&p, 1, static_cast<int>(deadline - now)) <= 0) continue;
    uint8_t buffer[8192];
    ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd_);
      fd_ = -1;
      return std::nullopt;
    }
    reader_.Feed(buffer, static_cast<size_t>(n), NowMs());
  }
}

std::optional<uint32_t> ExchangeClient::Request(const Message& message, std::vector<Message>* others) {
  if (!Send(message)) return std::nullopt;
  while (auto m = Receive(timeoutMs_)) {
    // A reply without a value counts as 0, success.
    if (m->type == MessageType::Reply) return m->value.value_or(0);
    if (others) others->push_back(std::move(*m));
  }
  return std::nullopt;
}

std::optional<ExchangeStatus> ControlClient::Status() {
  Message request;
  request.type = MessageType::Control;
  request.value = static_cast<uint32_t>(ControlCommand::Status);
  std::vector<Message> records;
  std::optional<uint32_t> reply = client_.Request(request, &records);
  if (!reply || *reply != 0) return std::nullopt;
  ExchangeStatus status;
  for (const Message& m : records) {
    if (m.type != MessageType::Status) continue;
    // Records are told apart by which fields they have. The order of the tests matters: sink and
    // call records may carry a number too, so a number alone means a line only when it comes last.
    if (m.line && m.number) {
      // A sink of a line listed before it.
      for (ExchangeStatus::Line& line : status.lines) {
        if (line.number != *m.number) continue;
        SinkView& v = *m.line == 1 ? line.earpiece : line.loudspeaker;
        v.samples = m.value.value_or(0);
        // Hundredths of a decibel below zero: 1234 reads as -12.34, and a missing level as -120.
        v.levelDb = -static_cast<double>(m.state.value_or(12000)) / 100;
        v.frequency = static_cast<double>(m.mode.value_or(0)) / 100;
        v.digits = m.digits.value_or("");
        v.tones.clear();
        const std::vector<uint8_t> tones = m.data.value_or(std::vector<uint8_t>{});
        // Each tone is four bytes, lowest first: 0x10 0x27 0 0 gives 0x2710, or 10000. An
        // incomplete group at the end is ignored.
        for (size_t i = 0; i + 4 <= tones.size() && v.tones.size() < kMaxHeardTones; i += 4)
          v.tones.push_back(static_cast<uint32_t>(tones[i] | (tones[i + 1] << 8) | (tones[i + 2] << 16)) |
                            (static_cast<uint32_t>(tones[i + 3]) << 24));
      }
    } else if (m.call) {
      status.calls.push_back({*m.call, m.number.value_or(""), m.digits.value_or(""), m.state.value_or(0),
                              m.mode.value_or(0), (m.flags.value_or(0) & 1) != 0, m.rate.value_or(0)});
    } else if (m.number) {
      status.lines.push_back({*m.number, m.value.value_or(0), (m.flags.value_or(0) & 1) != 0});
    }
  }
  return status;
}

// Absent optionals stay absent in the record. A missing reply and a nonzero one both give false.
bool ControlClient::Command(uint32_t command, std::optional<std::string> number, std::optional<uint32_t> rate,
                            std::optional<std::string> text, std::optional<uint32_t> flags) {
  Message request;
  request.type = MessageType::Control;
  request.value = command;
  request.number = std::move(number);
  request.rate = rate;
  request.digits = std::move(text);
  request.flags = flags;
  std::optional<uint32_t> reply = client_.Request(request);
  return reply && *reply == 0;
}

bool ControlClient::Stop() { return Command(static_cast<uint32_t>(ControlCommand::Stop), std::nullopt, std::nullopt); }
bool ControlClient::Cut(const std::string& number) {
  return Command(static_cast<uint32_t>(ControlCommand::Cut), number, std::nullopt);
}
bool ControlClient::Retrain(const std::string& number, uint32_t rate) {
  return Command(static_cast<uint32_t>(ControlCommand::Retrain), number, rate);
}
bool ControlClient::Set(const std::string& number, const std::string& action) {
  // Refused here, before anything is sent, when the text exceeds the dial limit.
  if (action.size() > kMaxDialChars) return false;
  return Command(static_cast<uint32_t>(ControlCommand::Set), number, std::nullopt, action);
}
bool ControlClient::Errors(const std::string& number, uint32_t perMillion) {
  // The error rate travels in the record's rate field, as Retrain's line rate does.
  return Command(static_cast<uint32_t>(ControlCommand::Errors), number, perMillion);
}
bool ControlClient::NoCarrier(const std::string& number, bool on) {
  return Command(static_cast<uint32_t>(ControlCommand::NoCarrier), number, std::nullopt, std::nullopt, on ? 1u : 0u);
}

}  // namespace qz::exchange
