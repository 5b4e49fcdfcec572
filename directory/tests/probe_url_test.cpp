/*
 * Runs ProbeUrl against a local server that plays one scripted answer per case, then against
 * addresses where no HTTP answer can come. The receive time-out is written to the registry before
 * the first probe, so that the stalled case ends soon.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "callback_queue.h"
#include "registry/registry.h"
#include "scripted_server.h"

namespace {

using qztest::HttpScript;
using qztest::ScriptedHttpServer;

TEST(ProbeUrl, AnswersOneOnlyForAStatusFrom200To399) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Stand-in", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD oneSecond = 1;
  RegSetValueExA(key, "ReceiveTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&oneSecond), sizeof oneSecond);
  RegCloseKey(key);

  struct Case {
    const char* what;
    HttpScript script;
    BOOL reachable;
  };
  const Case cases[] = {
      {"200", {.status = 200}, TRUE},
      {"302, not followed", {.status = 302, .reason = "Found", .headers = {"Location: http://127.31.0.9:1/"}}, TRUE},
      {"399", {.status = 399, .reason = "Odd"}, TRUE},
      {"404", {.status = 404, .reason = "Not Found"}, FALSE},
      {"500", {.status = 500, .reason = "Error"}, FALSE},
      {"503", {.status = 503, .reason = "Unavailable"}, FALSE},
      {"a stall past the time-out", {.stall = true}, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHttpServer server;
    server.SetScript(c.script);
    EXPECT_EQ(ProbeUrl(server.Url("/root/").c_str()), c.reachable);
    const auto seen = server.Requests();
    // Exactly one request means that the probe neither retries after an error nor follows the
    // redirect of the 302 case.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].requestLine, "GET /root/ HTTP/1.1");
    EXPECT_TRUE(seen[0].Has("Accept: text/*"));
  }

  // The server closes at the end of the inner block, which leaves a port number that was just in
  // use and should now refuse connections.
  int refusedPort = 0;
  {
    ScriptedHttpServer gone;
    refusedPort = gone.Port();
  }
  // Other schemes, https included, and texts that are no URL answer FALSE just like a refused
  // connection.
  for (const std::string& url : {"http://127.31.0.1:" + std::to_string(refusedPort) + "/", std::string("ftp://127.31.0.1/"),
                                std::string("https://127.31.0.1/"), std::string("not a url"), std::string("")}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(ProbeUrl(url.c_str()));
  }
}

}  // namespace
