/*
 * Exercises command-line splitting and the Win32-style process calls, which here run on Linux
 * processes. Most children are this same test program, started again with a role argument that
 * selects one of the role bodies below; a role's return value becomes the exit code the parent
 * checks. The report role hands back what it saw through a file under the test root, so the parent
 * must wait for the child to end before reading it. Two roles exist to be waited for or killed,
 * and the last one runs platform waits from inside its own exit.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/environment.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "kernel/waitable.h"
#include "test_env.h"

namespace {

// The descriptors open in this process, without the one used to list them.
std::vector<int> OpenDescriptors() {
  // Each entry of /proc/self/fd is named after an open descriptor. opendir adds one of its own,
  // which dirfd identifies so that it can be left out. If the folder cannot be opened the list is
  // empty.
  std::vector<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return fds;
  const int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(d);
  return fds;
}

// Parent and child each build this path for themselves, so they must agree on the root; the test
// that runs the report role puts QZ_ROOT into the child's environment block.
std::string ReportPath() { return qztest::Root() + "/child-report.txt"; }

// Writes what the child sees: its descriptors, working folder, one variable and its arguments.
QZTEST_CHILD_ROLE(report) {
  std::vector<int> fds = OpenDescriptors();  // before the report file is open
  std::ofstream out(ReportPath());
  std::string list;
  for (int fd : fds) list += std::to_string(fd) + " ";
  out << "fds " << list << "\n";
  char cwd[PATH_MAX] = {};
  out << "cwd " << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
  const char* mark = std::getenv("QZ_MARK");
  out << "mark " << (mark ? mark : "(none)") << "\n";
  for (const auto& a : args) out << "arg [" << a << "]\n";
  // The parent looks for this 7 on both the process handle and the thread handle.
  return 7;
}

// usleep spends 100 ms of real time in the child, which the parent's virtual clock knows nothing
// about.
QZTEST_CHILD_ROLE(nap) {
  usleep(100000);
  return 3;
}

// pause returns after a handled signal, hence the loop: this role never ends by itself, so a test
// can rely on it running until it is killed.
QZTEST_CHILD_ROLE(sleeper) {
  for (;;) pause();
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The test program as a Windows path on drive Z:.
std::string SelfWindowsPath() {
  // Drive Z: stands for the Unix root, so /a/b becomes Z:\a\b.
  std::string p = "Z:" + qztest::SelfPath();
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

// The cases turn on backslashes before a quote: each pair gives one backslash, and an odd one left
// over makes the quote literal. Three before a quote thus give one backslash and a literal quote,
// while four give two backslashes and a quote that opens a quoted part. Backslashes before
// anything else stay as they are. A doubled quote inside a quoted part gives one quote and leaves
// the part open, so the blanks after it do not split. An empty line still yields one empty
// argument.
TEST(CommandLine, SplitsTheWayTheRuntimeDoes) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {R"(prog "a b c" d e)", {"prog", "a b c", "d", "e"}},
      {R"(prog "ab\"c" "\\" d)", {"prog", "ab\"c", "\\", "d"}},
      {R"(prog a\\\b d"e f"g h)", {"prog", "a\\\\\\b", "de fg", "h"}},
      {R"(prog a\\\"b c d)", {"prog", "a\\\"b", "c", "d"}},
      {R"(prog a\\\\"b c" d e)", {"prog", "a\\\\b c", "d", "e"}},
      {R"(prog a"b"" c d)", {"prog", "ab\" c d"}},
      {R"(prog "" x)", {"prog", "", "x"}},
      {"prog \t  spaced\t out  ", {"prog", "spaced", "out"}},
      {R"("C:\Program Files\app.exe" /call)", {"C:\\Program Files\\app.exe", "/call"}},
      {R"(C:\dir\app.exe\ "x")", {"C:\\dir\\app.exe\\", "x"}},  // no escapes in the program name
      {"", {""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qz::SplitCommandLine(c.line), c.args) << c.line;
  }
}

TEST(Process, ChildSeesOnlyItsCommandLineFolderEnvironmentAndDescriptorsZeroToTwo) {
  // Platform descriptors (a named object's file, an open file) and one opened without close-on-exec.
  HANDLE named = CreateMutexA(nullptr, FALSE, "qz.test.process.fd");
  ASSERT_NE(named, nullptr);
  HANDLE file = CreateFileA("C:\\open.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const int leaky = open("/dev/null", O_RDONLY);
  // The child keeps 0 to 2, so only a descriptor above them can show that the others were closed.
  ASSERT_GE(leaky, 3);
  // Every descriptor the platform opened is close-on-exec.
  for (int fd : OpenDescriptors()) {
    char target[PATH_MAX] = {};
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminator; the zeroed buffer and the byte held back keep the target a
    // valid C string.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    // rfind with position 0 can match only at the start, which makes it a prefix test. Descriptors
    // that lead elsewhere, such as the one on /dev/null, are not checked here.
    if (std::string(target).rfind(qz::SessionRuntimeDir(), 0) == 0 ||
        std::string(target).rfind(qztest::Root(), 0) == 0) {
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
    }
  }
  const std::string folder = qztest::Root() + "/work dir";
  mkdir(folder.c_str(), 0755);
  std::string windowsFolder = "Z:" + folder;
  for (char& c : windowsFolder) {
    if (c == '/') c = '\\';
  }
  // An environment block is a run of NUL-terminated strings closed by one more NUL. The NULs are
  // appended as single characters because a string literal would be cut off at the first of them.
  std::string env = std::string("QZ_ROOT=") + qztest::Root() + '\0' + "QZ_MARK=hello there" + '\0' + '\0';
  // After C++ unescaping the tail reads back\\slash \"q. The first keeps both backslashes, as no
  // quote follows them; the second arrives as a bare quote and q.
  std::string line = "\"" + SelfWindowsPath() + "\" --qztest-role=report plain \"two words\" back\\\\slash \\\"q";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // With no program name given, the program is taken from the command line, which must be
  // writable, hence data() on a non-const string. Handle inheritance is off.
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, HIGH_PRIORITY_CLASS, env.data(),
                             windowsFolder.c_str(), &si, &pi))
      << GetLastError();
  EXPECT_EQ(GetPriorityClass(pi.hProcess), HIGH_PRIORITY_CLASS);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  // The handle of the child's main thread is signalled too once the process has ended, and it
  // yields the same exit code.
  EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(GetExitCodeThread(pi.hThread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  close(leaky);
  CloseHandle(named);
  CloseHandle(file);

  const std::vector<std::string> expected = {
      "fds 0 1 2 ",      "cwd " + folder,       "mark hello there", "arg [plain]",
      "arg [two words]", "arg [back\\\\slash]", "arg [\"q]",
  };
  EXPECT_EQ(ReadLines(ReportPath()), expected);
}

// The first blank in this line falls inside the folder name, so stopping there would look for a
// program called Program. The search has to go on to a longer prefix to reach the script.
TEST(Process, UnquotedProgramPathWithBlanksIsFound) {
  const std::string folder = qztest::Root() + "/Program Files";
  mkdir(folder.c_str(), 0755);
  const std::string script = folder + "/tester";
  {
    // The inner block closes the stream before the script is started: the text must be flushed,
    // and Linux refuses to execute a file that is still open for writing.
    std::ofstream out(script);
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$QZ_ROOT/script-report.txt\"\nexit 5\n";
  }
  chmod(script.c_str(), 0755);
  std::string line = "Z:" + folder + "/tester --flag x";
  for (char& c : line) {
    if (c == '/') c = '\\';
  }
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  // A null environment block gives the child the parent's environment, from which the script reads
  // QZ_ROOT to place its report.
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << GetLastError();
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(GetPriorityClass(pi.hProcess), NORMAL_PRIORITY_CLASS);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // The blank still splits the arguments the child sees, as it would on Win32.
  const std::vector<std::string> expected = {"[Files\\tester]", "[--flag]", "[x]"};
  EXPECT_EQ(ReadLines(qztest::Root() + "/script-report.txt"), expected);
}

TEST(Process, TerminateProcessEndsTheChildWithTheGivenCode) {
  std::string line = "\"" + SelfWindowsPath() + "\" --qztest-role=sleeper";
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // This cannot race with the child ending, because the sleeper role never returns.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 42));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 42u);
  // Clearing the last error keeps a value left by an earlier call from passing for the one
  // expected below.
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1)) << "it has already ended";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST(Process, ChildKilledBySignalReportsIt) {
  std::string line = "\"" + SelfWindowsPath() + "\" --qztest-role=sleeper";
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The reported process id is a real Linux pid, so kill can bypass TerminateProcess and its
  // chosen exit code.
  kill(static_cast<pid_t>(pi.dwProcessId), SIGTERM);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  // A death by signal is reported the way shells do it, as 128 plus the signal number: 128 + 15 =
  // 143 for SIGTERM.
  EXPECT_EQ(code, 128u + SIGTERM);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

// A child is outside virtual time: waiting for it must not let the clock run to the time-out.
TEST(Process, VirtualTimeDoesNotRunAheadOfAChild) {
  qz::Clock::Scope virt(qz::ClockMode::Virtual);
  std::string line = "\"" + SelfWindowsPath() + "\" --qztest-role=nap";
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The child naps for 100 ms of real time. Were the clock to jump to the next deadline while this
  // thread is idle, the 600000 ms would pass at once and the result would be WAIT_TIMEOUT.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 600000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 3u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST(Process, FailuresSayWhy) {
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  std::string missing = "Z:\\no\\such\\program.exe arg";
  std::string self = "\"" + SelfWindowsPath() + "\" --qztest-role=report";
  // Win32 allows 32767 characters. This text names no program either, so the length has to be
  // checked before the search, or the error would be ERROR_FILE_NOT_FOUND.
  std::string tooLong(40000, 'x');
  struct Case {
    const char* what;
    // A pointer to the string, since CreateProcessA takes the command line as writable text.
    std::string* line;
    DWORD flags;
    const char* folder;
    DWORD error;
  } cases[] = {
      {"missing program", &missing, 0, nullptr, ERROR_FILE_NOT_FOUND},
      {"missing folder", &self, 0, "Z:\\no\\such\\folder", ERROR_DIRECTORY},
      {"suspended start", &self, CREATE_SUSPENDED, nullptr, ERROR_NOT_SUPPORTED},
      {"overlong command line", &tooLong, 0, nullptr, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(CreateProcessA(nullptr, c.line->data(), nullptr, nullptr, FALSE, c.flags, nullptr, c.folder, &si, &pi))
        << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_FALSE(CreateProcessA(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Process, TheCurrentProcess) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS);
  EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x12345));
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), IDLE_PRIORITY_CLASS);
  // The class belongs to the whole test process, so it is put back for the tests that follow.
  SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
}

// Waits and signals made while the process ends (an exit handler here, a static's destructor in a
// program) find the main thread's own wait state, which exit would otherwise have destroyed first.
HANDLE g_exitEvent = nullptr;
// Both handles are globals because atexit takes a plain function pointer, so its lambda can
// capture nothing.
HANDLE g_exitWaiter = nullptr;

// The second thread must already be blocked on the event when main ends, so that the exit handler
// has a real waiter to release and then wait for. Exit code 10 means the setup failed, 11 that the
// handler did, and 0 that both worked.
QZTEST_CHILD_ROLE(wait_during_exit) {
  g_exitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  g_exitWaiter = CreateThread(
      nullptr, 0, [](void*) -> DWORD { return WaitForSingleObject(g_exitEvent, INFINITE) == WAIT_OBJECT_0 ? 0 : 1; },
      nullptr, 0, nullptr);
  if (!g_exitEvent || !g_exitWaiter) return 10;
  while (qz::kernel::WaitsInProgress() == 0) Sleep(1);
  std::atexit([] {
    SetEvent(g_exitEvent);
    DWORD code = 1;
    if (WaitForSingleObject(g_exitWaiter, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeThread(g_exitWaiter, &code) ||
        code != 0) {
      // exit must not be called again from an exit handler; _exit ends the process at once and
      // replaces the pending status 0.
      _exit(11);
    }
    CloseHandle(g_exitWaiter);
    CloseHandle(g_exitEvent);
  });
  return 0;
}

TEST(Process, WaitsAndSignalsWhileTheProcessEndsAreSafe) {
  const int status = qztest::WaitChild(qztest::SpawnSelf("wait_during_exit"));
  // A crash during exit would end the child by a signal, which this check tells apart from an
  // ordinary exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
