// One session of the session manager: its listening socket, its one call at a time, and two threads.
// The I/O thread owns every socket and time-out; the delivery thread runs the program's advise and
// session callbacks one at a time, in the order the I/O thread and the program's calls queued them.
//
// Threading: `mu_` guards every member below it. The program's calls (any thread) and the I/O thread
// take it; no callback runs while it is held. Only the I/O thread closes sockets.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "backendapi.h"
#include "call_audio.h"
#include "callcontrol/records.h"
#include "framing.h"
#include "machine.h"

namespace halvor {

// Generation-tagged 32-bit tokens of objects: a token outlives its object only as a stale value that
// finds nothing.
template <class T>
class HandleTable {
 public:
  uint32_t Add(std::shared_ptr<T> object);
  std::shared_ptr<T> Find(uint32_t token) const;
  std::shared_ptr<T> Remove(uint32_t token);
  bool Empty() const;

 private:
  struct Slot {
    uint16_t generation = 1;
    std::shared_ptr<T> object;
  };
  mutable std::mutex mu_;
  std::vector<Slot> slots_;
  std::vector<uint16_t> free_;
};

class Session;

// A connection to a peer: the bytes to send and the bytes of a record still arriving.
struct Conn {
  int fd = -1;
  std::vector<uint8_t> in, out;
  int64_t partialSinceMs = 0;  // when the unread bytes began to arrive; 0 when there are none
  int64_t deadlineMs = 0;      // waiting for a setup, or closing: closed at this time
  bool connecting = false;
  ~Conn();
};

struct Channel {
  bool mine = false;      // we opened it (a channel of ours the peer receives)
  bool open = false;      // acknowledged
  bool closing = false;   // we asked the peer to close it
  void* block = nullptr;  // ours: the block the program gave the open
};

enum class CallState { Dialing, Connecting, Ringing, Offered, Connected, Ended };

struct Call {
  uint32_t token = 0;
  uint32_t id = 0;  // on the wire
  bool outgoing = false;
  CallState state = CallState::Dialing;
  bool alerted = false;
  bool connectedOnce = false;  // the peer's terminal values were written
  std::weak_ptr<Session> session;
  Settings settings;
  std::unique_ptr<Conn> conn;
  cfx::SmAddress destination;
  Record setup;  // ours when calling, the caller's when called
  sockaddr_in peer{}, local{};
  int64_t deadlineMs = 0;  // connect or ring time-out
  int64_t nextKeepAliveMs = 0, lastHeardMs = 0;
  // Session callback; messages wait until it is registered.
  void* context = nullptr;
  SmSessionCallbackFn callback = nullptr;
  bool callbackSet = false;
  std::vector<std::function<void(void*, SmSessionCallbackFn)>> waiting;
  std::map<uint32_t, Channel> channels;
  uint32_t nextChannel = 1;
  // Audio settings of the call.
  DWORD volume = 255, micGain = 128, voxSensitivity = 0, voiceThreshold = 0, halfDuplex = 0;
  bool muted = false, transmitting = true;
  std::unique_ptr<CallAudio> audio;  // bound when the call's signalling is up, started when it connects
};

HandleTable<Call>& Calls();

class Session : public std::enable_shared_from_this<Session> {
 public:
  static std::shared_ptr<Session> Create();
  ~Session();
  // Stops both threads and answers when they have ended (from inside a callback, once it returns).
  void Shutdown();

  std::mutex& Lock() { return mu_; }

  // Identity and options the program sets (kept; the texts go into the call's records).
  struct Identity {
    std::string userName, productId, canonicalName, aliasNames;
    std::vector<uint8_t> callData;
    uint8_t t35[4] = {};
    bool hasNonStandard = false;
    std::string vendorProduct, vendorVersion;
    uint8_t vendorT35[4] = {};
    DWORD autoAnswer = 0, autoReject = 0, multipoint = 0, forceHalfDuplex = 0, videoType = 0;
    DWORD connectTimeout = 0, answerTimeout = 0;
    std::vector<cfx::SmMediaDataType> mediaTypes;
    cfx::SmNonStandardParam given{};  // what smGetNonStandardData gives back
  };
  Identity& IdentityLocked() { return identity_; }
  void SetAdvise(SmAdviseFn advise);

  LONG StartListen(const cfx::SmAddress* address);
  LONG StopListen();
  LONG ListenAddresses(void* addresses, DWORD* count);
  LONG MakeCall(cfx::SmCallSetupBlock* block);
  LONG AcceptCall(uint32_t token, cfx::SmAcceptBlock* block, bool accept, DWORD reason);
  LONG Hangup(uint32_t token);

  // H.245 and the session callback, on a live call (the caller holds Lock()).
  LONG RegisterCallbackLocked(Call& call, void* context, SmSessionCallbackFn callback);
  LONG OpenChannelLocked(Call& call, DWORD* channel, DWORD mediaType, const void* capability, const void* address,
                         DWORD maxBitRate, void* block);
  LONG AcceptChannelLocked(Call& call, DWORD channel, const void* rtp, const void* rtcp, DWORD maxBitRate);
  LONG RejectChannelLocked(Call& call, DWORD channel, DWORD cause);
  LONG CloseChannelLocked(Call& call, DWORD channel);
  LONG SendLocked(Call& call, Record record);  // a record of a connected call
  const BYTE* IndicatorsLocked() const { return reinterpret_cast<const BYTE*>(indicators_.data()); }

 private:
  Session() = default;
  void IoLoop();
  void DeliveryLoop();
  void Wake();
  void Post(std::function<void()> work);
  void Advise(DWORD message, const Call& call, LPARAM datum, LPARAM extra, std::shared_ptr<void> keep = nullptr);
  void ToProgram(Call& call, DWORD message, DWORD status, DWORD_PTR value, std::shared_ptr<void> keep,
                 const void* record, DWORD size);

  // The I/O thread's work, under mu_.
  void StartDialing(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Call>& dialing);
  void ConnectFinished(Call& call, int64_t now);
  void Accept(int64_t now);
  void IncomingRecord(std::unique_ptr<Conn>& conn, const ReadResult& r, int64_t now);
  void CallRecord(Call& call, const Record& record, int64_t now);
  void ChannelRecord(Call& call, const Record& record);
  void Timers(int64_t now);
  bool ReadFrom(Conn& conn, int64_t now, bool& failed, bool& eof);
  void Flush(Conn& conn, bool& failed);
  void Queue(Conn& conn, const Record& record);
  void CallFailed(Call& call, DWORD advise, uint32_t result, bool release, ReleaseReason reason, int64_t now);
  void CallLost(Call& call, bool ownSocket, int64_t now);
  void Malformed(Call& call, int64_t now);
  void Connected(Call& call, const Record& peerRecord);
  void Retire(std::unique_ptr<Conn> conn, int64_t now);
  // Answers a connection that brings no call of ours with a release, and closes it.
  void Refuse(std::unique_ptr<Conn> conn, uint32_t id, ReleaseReason reason, int64_t now);
  void ClearIndicators();

  std::mutex mu_;
  SmAdviseFn advise_ = nullptr;
  Identity identity_;
  int listenFd_ = -1;
  sockaddr_in listenAddress_{};
  std::shared_ptr<Call> call_;                   // the one call, live or ended and not yet hung up
  std::vector<std::unique_ptr<Conn>> incoming_;  // accepted, waiting for their setup
  std::vector<std::unique_ptr<Conn>> closing_;   // flushing a last record before they close
  bool stopping_ = false;
  uint32_t nextCallId_ = 1;
  int wakeFd_ = -1;
  std::thread io_;
  // The delivery queue.
  std::condition_variable queued_;
  std::deque<std::function<void()>> deliveries_;
  bool deliveryStop_ = false;
  std::thread delivery_;
  std::thread::id deliveryId_;
  // The 52-byte indicator block, written word by word with atomic stores; it lives as long as the session.
  CallAudio::Indicators indicators_{};
};

HandleTable<Session>& Sessions();

}  // namespace halvor
