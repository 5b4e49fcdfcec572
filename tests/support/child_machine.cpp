#include "child_machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>

#include "test_env.h"

extern char** environ;

namespace qztest {
namespace {

// Failure limits only: under the sanitizers on a loaded machine a step may take seconds, and a child's
// exit runs its leak check.
constexpr auto kLineLimit = std::chrono::seconds(30);
constexpr auto kExitLimit = std::chrono::seconds(30);

std::string AllLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += "  " + l + "\n";
  return all;
}

}  // namespace

ChildMachine::ChildMachine(std::string label, Options options)
    : label_(std::move(label)), options_(std::move(options)) {
  signal(SIGPIPE, SIG_IGN);  // a child the test killed reads no more commands
  const std::string root = Root() + "/" + options_.rootName;
  mkdir(root.c_str(), 0700);
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) {
    ADD_FAILURE() << label_ << ": no pipe";
    return;
  }
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    ADD_FAILURE() << label_ << ": no pipe";
    return;
  }
  std::vector<std::string> envStore = {"QZ_ROOT=" + root};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QZ_ROOT=", 8) != 0) envStore.emplace_back(*e);
  }
  std::vector<char*> env;
  for (auto& e : envStore) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argStore = {SelfPath(), "--qztest-role=" + options_.role};
  argStore.insert(argStore.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) {
    pid_ = pid;
  } else {
    ADD_FAILURE() << label_ << ": not started";
  }
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
}

ChildMachine::~ChildMachine() {
  if (pid_ > 0 && in_ >= 0) {
    kill(pid_, SIGCONT);
    Send("quit");
  }
  if (in_ >= 0) close(in_);
  if (pid_ > 0) {
    int status = 0;
    bool left = false;
    for (const auto until = std::chrono::steady_clock::now() + kExitLimit; std::chrono::steady_clock::now() < until;) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        left = true;
        break;
      }
      usleep(10000);
    }
    if (!left) {
      kill(pid_, SIGKILL);
      WaitChild(pid_);
      ADD_FAILURE() << label_ << ": did not leave when told to";
    } else if (!killed_ && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      ADD_FAILURE() << label_ << ": ended with status " << status;
    }
  }
  if (out_ >= 0) close(out_);
}

void ChildMachine::Send(const std::string& command) {
  const std::string line = command + "\n";
  [[maybe_unused]] ssize_t n = write(in_, line.data(), line.size());
}

bool ChildMachine::ReadLine(int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const size_t eol = buffer_.find('\n');
    if (eol != std::string::npos) {
      lines_.push_back(buffer_.substr(0, eol));
      buffer_.erase(0, eol + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::string ChildMachine::Expect(const std::string& prefix) {
  const bool event = IsEvent(prefix);
  size_t& cursor = event ? eventCursor_ : answerCursor_;
  const auto until = std::chrono::steady_clock::now() + kLineLimit;
  while (true) {
    for (; cursor < lines_.size(); ++cursor) {
      const std::string& line = lines_[cursor];
      if (IsEvent(line) == event && line.rfind(prefix, 0) == 0) return lines_[cursor++];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadLine(static_cast<int>(left.count()))) {
      ADD_FAILURE() << label_ << ": no line \"" << prefix << "\"; lines so far:\n" << AllLines(lines_);
      return "";
    }
  }
}

std::string ChildMachine::Do(const std::string& command) {
  Send(command);
  return Expect(Nth(command, 0) + " ");
}

std::string ChildMachine::Until(const std::string& command, const std::function<bool(const std::string&)>& done) {
  std::string line;
  for (int n = 0; n < 200; ++n) {
    line = Do(command);
    if (done(line) || line.empty()) break;
    usleep(25000);
  }
  return line;
}

int ChildMachine::Count(const std::string& prefix) const {
  int n = 0;
  for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

void ChildMachine::Signal(int signal) {
  if (pid_ <= 0) return;
  if (signal == SIGKILL) killed_ = true;
  kill(pid_, signal);
}

std::string Word(const std::string& line, const std::string& key) {
  std::istringstream in(line);
  for (std::string w; in >> w;) {
    if (w.rfind(key + "=", 0) == 0) return w.substr(key.size() + 1);
  }
  return "";
}

std::string Nth(const std::string& line, size_t n) {
  std::istringstream in(line);
  std::string w;
  for (size_t i = 0; i <= n; ++i) {
    if (!(in >> w)) return "";
  }
  return w;
}

}  // namespace qztest
