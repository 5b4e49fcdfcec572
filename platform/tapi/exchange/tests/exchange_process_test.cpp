// The exchange program between real processes: started by the test under a name of its own, with
// short timings; two roots' clients call each other through it; a broken client is dropped without
// harm to the other lines; the exchange ends on stop, or after its linger time once nobody is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tapi/exchange/control.h"
#include "tapi/exchange/tests/exchange_fixture.h"
#include "tapi/tapiconst.h"

namespace {

using namespace qz::exchange;

// A root's client with one registered line; it keeps the call states it hears.
class Station {
 public:
  // The root is named after the number, so two stations with different numbers belong to different
  // roots. A failed registration is reported with EXPECT because a constructor cannot return early
  // as ASSERT would; the test then goes on.
  Station(const Exchange& x, const std::string& number) : client(x.name(), "root-" + number), number(number) {
    Message reg;
    reg.type = MessageType::Register;
    reg.number = number;
    reg.name = "Station " + number;
    EXPECT_EQ(client.Request(reg), 0u);
  }
  // Waits for the call state (within the failure time-out), keeping every state heard before it.
  bool WaitFor(uint32_t state) {
    // The bound is on receives, not on time: an unrelated message uses up a round just as an empty
    // wait does.
    for (int i = 0; i < 100; ++i) {
      auto m = client.Receive(100);
      if (!m) continue;
      if (m->type == MessageType::CallState) {
        states.push_back(*m->state);
        // Set from whichever state arrived last, so after a successful wait it names the call of
        // the state waited for. Tests read it to answer or drop, which is why the wait has to come
        // first.
        lastCall = *m->call;
        if (*m->state == state) return true;
      }
      if (m->type == MessageType::CallerId) callerId = m->number.value_or("") + "/" + m->name.value_or("");
    }
    return false;
  }
  ExchangeClient client;
  std::string number;
  std::vector<uint32_t> states;
  uint32_t lastCall = 0;
  std::string callerId;
};

Message OnCall(MessageType type, uint32_t call) {
  Message m;
  m.type = type;
  m.call = call;
  return m;
}

TEST(ExchangeProcess, TwoRootsCallEachOtherAndTheStatusShowsIt) {
  Exchange x(UniqueName());
  Station a(x, "5550101");
  Station b(x, "5550102");
  Message make;
  make.type = MessageType::MakeCall;
  make.number = "5550101";
  make.digits = "5550102";
  ASSERT_EQ(a.client.Request(make), 0u);
  ASSERT_TRUE(a.WaitFor(LINECALLSTATE_RINGBACK));
  // states has been filling since the station was built, so this compares the whole history: an
  // extra, missing or reordered state fails.
  EXPECT_EQ(a.states, (std::vector<uint32_t>{LINECALLSTATE_DIALTONE, LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING,
                                             LINECALLSTATE_RINGBACK}));
  ASSERT_TRUE(b.WaitFor(LINECALLSTATE_OFFERING));

  ControlClient control(x.name());
  auto status = control.Status();
  ASSERT_TRUE(status);
  ASSERT_EQ(status->lines.size(), 2u);
  ASSERT_EQ(status->calls.size(), 1u);
  EXPECT_EQ(status->calls[0].caller, "5550101");
  EXPECT_EQ(status->calls[0].callee, "5550102");
  EXPECT_EQ(status->calls[0].calleeState, LINECALLSTATE_OFFERING);

  ASSERT_EQ(b.client.Request(OnCall(MessageType::Answer, b.lastCall)), 0u);
  EXPECT_TRUE(a.WaitFor(LINECALLSTATE_CONNECTED));
  EXPECT_TRUE(b.WaitFor(LINECALLSTATE_CONNECTED));
  EXPECT_TRUE(control.Stop());
  // Starts at -1, which WIFEXITED does not take for a normal exit, so a status that was never
  // filled in cannot pass as success.
  int exitStatus = -1;
  EXPECT_TRUE(x.Exited(5000, &exitStatus));
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
}

TEST(ExchangeProcess, AClientThatGoesAwayHangsUpAndABrokenOneIsDroppedAlone) {
  Exchange x(UniqueName());
  Station a(x, "5550101");
  // Held by pointer so that the test can destroy this station, and with it its connection, in the
  // middle of the call.
  auto b = std::make_unique<Station>(x, "5550102");
  Message make;
  make.type = MessageType::MakeCall;
  make.number = "5550101";
  make.digits = "5550102";
  ASSERT_EQ(a.client.Request(make), 0u);
  ASSERT_TRUE(b->WaitFor(LINECALLSTATE_OFFERING));
  ASSERT_EQ(b->client.Request(OnCall(MessageType::Answer, b->lastCall)), 0u);
  ASSERT_TRUE(a.WaitFor(LINECALLSTATE_CONNECTED));
  b.reset();  // B's process ends: its socket closes
  EXPECT_TRUE(a.WaitFor(LINECALLSTATE_DISCONNECTED)) << "as soon as the exchange sees B's socket close";

  // A peer writing garbage is dropped; A's line still works.
  int rogue = Connect(x.name());
  ASSERT_GE(rogue, 0);
  const char junk[] = "not a record at all";
  // sizeof counts the terminating zero too, so 20 bytes go out.
  ASSERT_GT(write(rogue, junk, sizeof(junk)), 0);
  char byte;
  // A result of 0 is end of file, the far side having closed; data would give 1 and an error -1.
  EXPECT_EQ(read(rogue, &byte, 1), 0) << "the exchange closed the rogue connection";
  close(rogue);
  // A's end of the call outlives the disconnection until A drops it. Only after this can the
  // status below show no calls.
  ASSERT_EQ(a.client.Request(OnCall(MessageType::Drop, a.lastCall)), 0u);
  ControlClient control(x.name());
  auto status = control.Status();
  ASSERT_TRUE(status);
  ASSERT_EQ(status->lines.size(), 1u);
  EXPECT_EQ(status->lines[0].number, "5550101");
  EXPECT_TRUE(status->calls.empty());
}

TEST(ExchangeProcess, APeerKilledInADataCallFreesItsLineAndTheFarEndLosesTheCarrier) {
  Exchange x(UniqueName());
  Station a(x, "5550101");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // B's station is built after the fork, in the child alone, so the parent holds no copy of its
  // socket. Were it built before, killing the child would leave the connection open and the
  // exchange would notice nothing.
  const pid_t peer = fork();
  if (peer == 0) {
    // B: answers A's data call, goes to data mode and waits to be killed.
    close(ready[0]);
    Station b(x, "5550102");
    // _exit skips destructors and exit handlers, so the child does not tear down its copies of x
    // and a. Each step has its own exit code.
    if (!b.WaitFor(LINECALLSTATE_OFFERING)) _exit(2);
    if (b.client.Request(OnCall(MessageType::Answer, b.lastCall)) != 0u) _exit(3);
    Message bearer = OnCall(MessageType::SetBearer, b.lastCall);
    bearer.mode = LINEBEARERMODE_PASSTHROUGH;
    if (b.client.Request(bearer) != 0u) _exit(4);
    char byte = 'r';
    if (write(ready[1], &byte, 1) != 1) _exit(5);
    // pause returns after a handled signal, hence the loop.
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, a child that dies early makes the read below
  // return 0 instead of blocking for ever.
  close(ready[1]);
  // The child registers in its own time. Calling before its line exists would reach a number
  // nobody has, so this polls for both lines, for 500 rounds of 10 ms plus the status requests.
  for (int i = 0; i < 500; ++i) {
    auto status = ControlClient(x.name()).Status();
    if (status && status->lines.size() == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Message make;
  make.type = MessageType::MakeCall;
  make.number = "5550101";
  make.digits = "5550102";
  ASSERT_EQ(a.client.Request(make), 0u);
  ASSERT_TRUE(a.WaitFor(LINECALLSTATE_CONNECTED));
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "B is in data mode";
  close(ready[0]);
  Message bearer = OnCall(MessageType::SetBearer, a.lastCall);
  bearer.mode = LINEBEARERMODE_PASSTHROUGH;
  std::vector<Message> heard;
  ASSERT_EQ(a.client.Request(bearer, &heard), 0u);
  bool carrier = false;
  for (int i = 0; i < 100 && !carrier; ++i)
    if (auto m = a.client.Receive(100)) carrier = m->type == MessageType::Carrier && m->rate.value_or(0) > 0;
  ASSERT_TRUE(carrier);

  // SIGKILL cannot be caught, so B sends no farewell; the kernel closes its socket. waitpid then
  // reaps the child, so B is surely gone before A's messages are read.
  kill(peer, SIGKILL);
  waitpid(peer, nullptr, 0);
  std::vector<std::string> after;
  // Keeps carrier and state messages in one list so that their order can be checked: the carrier
  // has to be lost before the call is disconnected.
  for (int i = 0; i < 100; ++i) {
    auto m = a.client.Receive(100);
    if (!m) continue;
    if (m->type == MessageType::Carrier) after.push_back("carrier " + std::to_string(m->rate.value_or(0)));
    if (m->type == MessageType::CallState) after.push_back("state " + std::to_string(*m->state));
    if (m->type == MessageType::CallState && *m->state == LINECALLSTATE_DISCONNECTED) break;
  }
  EXPECT_EQ(after, (std::vector<std::string>{"carrier 0", "state " + std::to_string(LINECALLSTATE_DISCONNECTED)}));
  auto status = ControlClient(x.name()).Status();
  ASSERT_TRUE(status);
  ASSERT_EQ(status->lines.size(), 1u) << "B's line is free";
  // This station has the same root name as the killed one, so it is the count of 1 above that
  // shows the line was released.
  Station again(x, "5550102");
  ASSERT_EQ(ControlClient(x.name()).Status()->lines.size(), 2u) << "and may be registered again";
}

TEST(ExchangeProcess, EndsAfterItsLingerTimeOnceTheLastClientLeaves) {
  Exchange x(UniqueName(), "1000");
  {
    Station a(x, "5550101");
    EXPECT_FALSE(x.Exited(400)) << "a client keeps it";
  }
  // Leaving the block destroyed the last client. The wait is far longer than the linger time of
  // 1000 to leave room for a slow machine.
  EXPECT_TRUE(x.Exited(10000));
  EXPECT_FALSE(ControlClient(x.name()).Connected());
}

TEST(ExchangeProcess, ASecondExchangeOfTheSameNameDoesNotStart) {
  Exchange x(UniqueName());
  Exchange second(x.name());
  int status = -1;
  EXPECT_TRUE(second.Exited(5000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  EXPECT_TRUE(ControlClient(x.name()).Connected()) << "the first keeps serving";
}

}  // namespace
