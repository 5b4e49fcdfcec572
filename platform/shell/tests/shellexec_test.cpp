// ShellExecute and FindExecutable over registered classes: documents and addresses reach their
// program with "%1" replaced, programs run with their parameters, and unknown classes fail.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kernel/drivemap.h"
#include "kernel/files.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "registry/registry.h"
#include "shell/shellapi.h"
#include "test_env.h"

namespace {

// Writes a key's default value, the one with a null name, creating the key when needed. The size
// counts the terminator. A failed ASSERT_EQ leaves only this helper, not the test that called it.
void SetDefault(const std::string& path, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

// What the echo program (a host program, given host paths) wrote into `name` of the test root, waiting
// for it to appear.
std::string Echoed(const std::string& name) {
  const std::string path = qztest::Root() + "/" + name;
  // Start doesn't wait for the program, so its output is polled: 400 tries 25 ms apart, about 10
  // seconds. A timeout returns an empty string, which fails the caller's comparison.
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    if (!s.str().empty()) return s.str();
    Sleep(25);
  }
  return "";
}

std::string Win(const std::string& linux) { return qz::ToWindowsPath(linux); }

// Registers three forms of command: a quoted "%1", a bare %1 and none at all. Each passes the echo
// program an output file of its own as first argument, so the tests can tell which command ran.
class ShellExec : public ::testing::Test {
 protected:
  void SetUp() override {
    echo_ = Win(QZ_ECHO);
    SetDefault("Software\\Classes\\.htm", "htmlfile");
    SetDefault("Software\\Classes\\htmlfile\\shell\\open\\command",
               "\"" + echo_ + "\" " + qztest::Root() + "/doc.txt" + " \"%1\"");
    // An address's scheme is itself the class name, so "http" needs no extension key leading to
    // it.
    SetDefault("Software\\Classes\\http\\shell\\open\\command",
               "\"" + echo_ + "\" " + qztest::Root() + "/web.txt" + " %1");
    SetDefault("Software\\Classes\\.two", "twofile");
    // The program is left unquoted on purpose: the FindExecutable test needs a command whose first
    // word ends at a space.
    SetDefault("Software\\Classes\\twofile\\shell\\open\\command", echo_ + " " + qztest::Root() + "/two.txt");
  }
  std::string echo_;
};

TEST_F(ShellExec, DocumentsAndAddressesReachTheirProgram) {
  const std::string page = Win(qztest::Root() + "/page.htm");
  std::ofstream(qztest::Root() + "/page.htm") << "<html></html>";
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, page.c_str(), nullptr, nullptr, 1)), 32);
  // One line means the path arrived as one argument; the echo program writes each argument on a
  // line of its own.
  EXPECT_EQ(Echoed("doc.txt"), page + "\n");
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "http://a.example/x", nullptr, nullptr, 1)), 32);
  EXPECT_EQ(Echoed("web.txt"), "http://a.example/x\n");
  // A command without "%1" gets the file appended.
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "C:\\x.two", nullptr, nullptr, 1)), 32);
  EXPECT_EQ(Echoed("two.txt"), "C:\\x.two\n");
  // A program runs with its parameters.
  const std::string out = qztest::Root() + "/exe.txt";
  // The first argument names the output file and is not echoed. The quotes keep "one two"
  // together, so one line is expected rather than two.
  const std::string args = out + " \"one two\"";
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, echo_.c_str(), args.c_str(), nullptr, 1)), 32);
  EXPECT_EQ(Echoed("exe.txt"), "one two\n");
  // A program that is not there.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "C:\\none.exe", "a b", nullptr, 1)), SE_ERR_FNF);
}

// Each call stops at a different point: no key for the extension, a class without a "print"
// command, a scheme with nothing registered, and an empty name refused before any lookup.
TEST_F(ShellExec, UnknownClassesAndVerbsFail) {
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "C:\\a.unknown", nullptr, nullptr, 1)),
            SE_ERR_NOASSOC);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "print", "C:\\a.htm", nullptr, nullptr, 1)),
            SE_ERR_NOASSOC);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "ftp://a.example/", nullptr, nullptr, 1)),
            SE_ERR_NOASSOC);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "", nullptr, nullptr, 1)), SE_ERR_FNF);
}

TEST_F(ShellExec, FindExecutableNamesTheProgramOfAnExistingFile) {
  const std::string page = Win(qztest::Root() + "/find.htm");
  // Starts non-empty so that the check after the failed call proves the buffer was cleared.
  char found[MAX_PATH] = "x";
  EXPECT_EQ(reinterpret_cast<INT_PTR>(FindExecutableA(page.c_str(), nullptr, found)), SE_ERR_FNF) << "no such file";
  EXPECT_STREQ(found, "");
  // An empty file is enough, since only its existence and its extension matter.
  std::ofstream(qztest::Root() + "/find.htm") << "";
  EXPECT_GT(reinterpret_cast<INT_PTR>(FindExecutableA(page.c_str(), nullptr, found)), 32);
  EXPECT_EQ(found, echo_) << "the quoted first word";
  std::ofstream(qztest::Root() + "/find.two") << "";
  EXPECT_GT(reinterpret_cast<INT_PTR>(FindExecutableA(Win(qztest::Root() + "/find.two").c_str(), nullptr, found)), 32);
  EXPECT_EQ(found, echo_) << "the unquoted first word";
  // The file exists this time, so the failure comes from the missing class and not from the
  // existence check.
  std::ofstream(qztest::Root() + "/find.unknown") << "";
  EXPECT_EQ(reinterpret_cast<INT_PTR>(FindExecutableA(Win(qztest::Root() + "/find.unknown").c_str(), nullptr, found)),
            SE_ERR_NOASSOC);
}

}  // namespace
