// The exchange's control client, for tests and for the qzexchange command: the status as a typed
// record, and the commands that stop the exchange, cut a line or retrain its data mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tapi/exchange/endpoint.h"
#include "tapi/exchange/voice.h"

namespace qz::exchange {

struct ExchangeStatus {
  struct Line {
    std::string number;
    uint32_t clients = 0;
    bool setLifted = false;  // the line's telephone set
    SinkView earpiece, loudspeaker;
  };
  struct Call {
    uint32_t id = 0;
    std::string caller, callee;                 // callee empty while not routed
    uint32_t callerState = 0, calleeState = 0;  // TAPI call states, 0: that end has no call
    bool dataMode = false;
    uint32_t rate = 0;  // 0: no carrier
  };
  std::vector<Line> lines;
  std::vector<Call> calls;
};

// One connection to an exchange, as a client of its own root: requests wait for their reply (at most
// timeoutMs each).
class ExchangeClient {
 public:
  ExchangeClient(const std::string& exchangeName, const std::string& rootKey, int timeoutMs = 5000);
  ~ExchangeClient();
  ExchangeClient(const ExchangeClient&) = delete;
  ExchangeClient& operator=(const ExchangeClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(const Message& message);
  // The next record from the exchange, or nothing within timeoutMs (or when the connection broke).
  std::optional<Message> Receive(int timeoutMs);
  // Sends and waits for the reply, keeping what came before it in `others`; its error value, or
  // nothing when no reply came.
  std::optional<uint32_t> Request(const Message& message, std::vector<Message>* others = nullptr);

 private:
  int fd_ = -1;
  int timeoutMs_;
  RecordReader reader_;
};

class ControlClient {
 public:
  explicit ControlClient(const std::string& exchangeName) : client_(exchangeName, "control") {}
  bool Connected() const { return client_.Connected(); }
  std::optional<ExchangeStatus> Status();
  bool Stop();
  bool Cut(const std::string& number);
  bool Retrain(const std::string& number, uint32_t rate);
  // The line's telephone set: "lift", "down", "dial DIGITS" or "tone HZ DBFS" (its microphone).
  bool Set(const std::string& number, const std::string& action);
  // Bit errors per million on the line's data path (0: none).
  bool Errors(const std::string& number, uint32_t perMillion);
  // While on, the line's data mode never trains.
  bool NoCarrier(const std::string& number, bool on);

 private:
  bool Command(uint32_t command, std::optional<std::string> number, std::optional<uint32_t> rate,
               std::optional<std::string> text = std::nullopt, std::optional<uint32_t> flags = std::nullopt);
  ExchangeClient client_;
};

}  // namespace qz::exchange
