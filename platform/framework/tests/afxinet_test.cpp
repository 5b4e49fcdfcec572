/*
 * Runs AfxParseURL over a table of good and bad URLs, then makes a CInternetSession fail and looks
 * into the exception. Good URLs must come back split into service, server, object and port, with
 * defaults filled in. For bad ones only the result and the service are compared.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/afxinet.h"

namespace {

TEST(AfxParseURL, SplitsWhatItKnowsAndRefusesTheRest) {
  struct Case {
    const char* url;
    BOOL ok;
    DWORD service;
    const char* server;
    const char* object;
    INTERNET_PORT port;
  };
  const Case cases[] = {
      {"http://www.example.com", TRUE, AFX_INET_SERVICE_HTTP, "www.example.com", "/", 80},
      {"HTTP://host:8080/a/b.htm?x=1", TRUE, AFX_INET_SERVICE_HTTP, "host", "/a/b.htm?x=1", 8080},
      {"http://user:pw@host/p", TRUE, AFX_INET_SERVICE_HTTP, "host", "/p", 80},
      {"https://host/", TRUE, AFX_INET_SERVICE_HTTPS, "host", "/", 443},
      {"ftp://host/f", TRUE, AFX_INET_SERVICE_FTP, "host", "/f", 21},
      {"gopher2://host/", FALSE, AFX_INET_SERVICE_UNK, "", "", 0},
      {"host/path", FALSE, AFX_INET_SERVICE_UNK, "", "", 0},
      {"http:host", FALSE, AFX_INET_SERVICE_HTTP, "", "", 0},
      {"http://", FALSE, AFX_INET_SERVICE_HTTP, "", "", 0},
      {"http://host:0/", FALSE, AFX_INET_SERVICE_HTTP, "", "", 0},
      {"http://host:65536/", FALSE, AFX_INET_SERVICE_HTTP, "", "", 0},
      {"http://ho st/", FALSE, AFX_INET_SERVICE_HTTP, "", "", 0},
      {"http://host/a b", FALSE, AFX_INET_SERVICE_HTTP, "", "", 0},
      {"", FALSE, AFX_INET_SERVICE_UNK, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Start values that no row expects, so an output left unwritten shows up. The service is
    // checked even when parsing fails, as "http:host" must still report HTTP.
    DWORD service = 99;
    CString server = "old", object = "old";
    INTERNET_PORT port = 99;
    EXPECT_EQ(AfxParseURL(c.url, service, server, object, port), c.ok);
    EXPECT_EQ(service, c.service);
    if (c.ok) {
      EXPECT_STREQ(server, c.server);
      EXPECT_STREQ(object, c.object);
      EXPECT_EQ(port, c.port);
    }
  }
  // The prefix has 12 characters, so the whole URL is 12 over INTERNET_MAX_URL_LENGTH.
  const std::string longUrl = "http://host/" + std::string(INTERNET_MAX_URL_LENGTH, 'a');
  DWORD service = 0;
  CString server, object;
  INTERNET_PORT port = 0;
  EXPECT_FALSE(AfxParseURL(longUrl.c_str(), service, server, object, port));
  EXPECT_FALSE(AfxParseURL(nullptr, service, server, object, port));
}

TEST(InternetSessionClasses, AFailedFunctionIsThrownWithItsErrorAndABoundedMessage) {
  CInternetSession session;
  DWORD error = 0;
  // Room for 15 characters and the terminator, which is why the text expected below stops at
  // "inva".
  char message[16] = "";
  try {
    delete session.GetHttpConnection("bad host");
  } catch (CInternetException* e) {
    error = e->m_dwError;
    EXPECT_TRUE(e->GetErrorMessage(message, sizeof message));
    // An MFC exception caught by pointer is released with Delete, once its code and text have been
    // copied out.
    e->Delete();
  }
  EXPECT_EQ(error, ERROR_INTERNET_INVALID_URL);
  EXPECT_EQ(std::string(message), "The URL is inva");
}

}  // namespace
