// InternetCrackUrlA with the caller's buffers, as the HTTP component calls it.

#include <cstring>

#include "tests/wininet/WinInetTestSupport.h"

namespace wininettest {
namespace {

struct Parts {
  BOOL ok;
  DWORD error;
  URL_COMPONENTSA uc;
  char scheme[512], host[512], user[512], password[512], path[512], extra[512];
};

// Buffers of 512 bytes for every part, as the HTTP component has; extra information only when asked.
Parts Crack(const std::string& url, bool wantExtra = true, DWORD flags = 0, DWORD urlLength = 0) {
  Parts p{};
  p.uc.dwStructSize = sizeof p.uc;
  p.uc.lpszScheme = p.scheme;
  p.uc.dwSchemeLength = sizeof p.scheme;
  p.uc.lpszHostName = p.host;
  p.uc.dwHostNameLength = sizeof p.host;
  p.uc.lpszUserName = p.user;
  p.uc.dwUserNameLength = sizeof p.user;
  p.uc.lpszPassword = p.password;
  p.uc.dwPasswordLength = sizeof p.password;
  p.uc.lpszUrlPath = p.path;
  p.uc.dwUrlPathLength = sizeof p.path;
  if (wantExtra) {
    p.uc.lpszExtraInfo = p.extra;
    p.uc.dwExtraInfoLength = sizeof p.extra;
  }
  SetLastError(0);
  p.ok = InternetCrackUrlA(url.c_str(), urlLength, flags, &p.uc);
  p.error = GetLastError();
  return p;
}

struct CrackCase {
  const char* url;
  INTERNET_SCHEME scheme;
  const char* host;
  INTERNET_PORT port;
  const char* user;
  const char* password;
  const char* path;
  const char* extra;
};

TEST(CrackUrl, SplitsUrlsIntoTheirParts) {
  const CrackCase cases[] = {
      {"http://127.0.0.1:8077/lupdate/kvupd.cfg", INTERNET_SCHEME_HTTP, "127.0.0.1", 8077, "", "", "/lupdate/kvupd.cfg",
       ""},
      {"http://updates.kelvoran.test/lupdate/sitenews.rtf", INTERNET_SCHEME_HTTP, "updates.kelvoran.test", 80, "", "",
       "/lupdate/sitenews.rtf", ""},
      {"https://secure.test/pkg.exe", INTERNET_SCHEME_HTTPS, "secure.test", 443, "", "", "/pkg.exe", ""},
      {"HTTPS://Secure.test:8443", INTERNET_SCHEME_HTTPS, "Secure.test", 8443, "", "", "", ""},
      {"http://kv:secret@host.test/a", INTERNET_SCHEME_HTTP, "host.test", 80, "kv", "secret", "/a", ""},
      {"http://onlyuser@host.test/a", INTERNET_SCHEME_HTTP, "host.test", 80, "onlyuser", "", "/a", ""},
      {"http://host.test/find?q=1&r=2#top", INTERNET_SCHEME_HTTP, "host.test", 80, "", "", "/find", "?q=1&r=2#top"},
      {"http://host.test#frag", INTERNET_SCHEME_HTTP, "host.test", 80, "", "", "", "#frag"},
      {"http://[::1]:8080/v6", INTERNET_SCHEME_HTTP, "[::1]", 8080, "", "", "/v6", ""},
      {"ftp://files.test/pub", INTERNET_SCHEME_FTP, "files.test", 21, "", "", "/pub", ""},
      {"gopher://hole.test/", INTERNET_SCHEME_GOPHER, "hole.test", 70, "", "", "/", ""},
      {"kvp://thing.test/x", INTERNET_SCHEME_UNKNOWN, "thing.test", 0, "", "", "/x", ""},
  };
  for (const CrackCase& c : cases) {
    const Parts p = Crack(c.url);
    ASSERT_TRUE(p.ok) << c.url << " error " << p.error;
    EXPECT_EQ(p.uc.nScheme, c.scheme) << c.url;
    EXPECT_STREQ(p.host, c.host) << c.url;
    EXPECT_EQ(p.uc.dwHostNameLength, std::strlen(c.host)) << c.url;
    EXPECT_EQ(p.uc.nPort, c.port) << c.url;
    EXPECT_STREQ(p.user, c.user) << c.url;
    EXPECT_STREQ(p.password, c.password) << c.url;
    EXPECT_STREQ(p.path, c.path) << c.url;
    EXPECT_EQ(p.uc.dwUrlPathLength, std::strlen(c.path)) << c.url;
    EXPECT_STREQ(p.extra, c.extra) << c.url;
  }
}

TEST(CrackUrl, ExtraInformationStaysInThePathWhenNotAskedFor) {
  const Parts p = Crack("http://host.test/find?q=1", false);
  ASSERT_TRUE(p.ok);
  EXPECT_STREQ(p.path, "/find?q=1");
}

TEST(CrackUrl, PartThatDoesNotFitItsBufferFails) {
  const std::string fits = "http://host.test/" + std::string(510, 'p');     // path of 511 characters
  const std::string tooLong = "http://host.test/" + std::string(511, 'p');  // path of 512
  EXPECT_TRUE(Crack(fits).ok);
  const Parts p = Crack(tooLong);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(p.uc.dwUrlPathLength, 513u);  // what it would need, the NUL included
  EXPECT_FALSE(Crack("http://" + std::string(600, 'h') + "/").ok);
}

TEST(CrackUrl, MalformedUrlsFail) {
  struct Case {
    const char* url;
    DWORD error;
  };
  const Case cases[] = {
      {"/lupdate/kvupd.cfg", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"kvupd.cfg", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"ht tp://host/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"http://host.test:80x/", ERROR_INTERNET_INVALID_URL},
      {"http://host.test:99999/", ERROR_INTERNET_INVALID_URL},
      {"http:///nohost", ERROR_INTERNET_INVALID_URL},
      {"http://[::1/", ERROR_INTERNET_INVALID_URL},
  };
  for (const Case& c : cases) {
    const Parts p = Crack(c.url);
    EXPECT_FALSE(p.ok) << c.url;
    EXPECT_EQ(p.error, c.error) << c.url;
  }
}

TEST(CrackUrl, LengthLimitsTheUrlAndZeroMeansUpToTheNul) {
  const Parts p = Crack("http://host.test/abcdef", true, 0, 20);
  ASSERT_TRUE(p.ok);
  EXPECT_STREQ(p.path, "/abc");
}

TEST(CrackUrl, DecodingIsOnlyOnRequest) {
  EXPECT_STREQ(Crack("http://host.test/a%20b").path, "/a%20b");
  EXPECT_STREQ(Crack("http://host.test/a%20b%zz", true, ICU_DECODE).path, "/a b%zz");
}

TEST(CrackUrl, NullBufferWithLengthPointsIntoTheUrl) {
  const std::string url = "http://host.test:81/path?x";
  URL_COMPONENTSA uc{};
  uc.dwStructSize = sizeof uc;
  uc.dwHostNameLength = 1;
  uc.dwUrlPathLength = 1;
  uc.dwExtraInfoLength = 1;
  ASSERT_TRUE(InternetCrackUrlA(url.c_str(), 0, 0, &uc));
  EXPECT_EQ(std::string(uc.lpszHostName, uc.dwHostNameLength), "host.test");
  EXPECT_EQ(uc.lpszHostName, url.c_str() + 7);
  EXPECT_EQ(std::string(uc.lpszUrlPath, uc.dwUrlPathLength), "/path");
  EXPECT_EQ(std::string(uc.lpszExtraInfo, uc.dwExtraInfoLength), "?x");
  EXPECT_EQ(uc.lpszUserName, nullptr);  // not asked for
  EXPECT_EQ(uc.nPort, 81);
}

TEST(CrackUrl, StructureMustBeSized) {
  URL_COMPONENTSA uc{};
  EXPECT_FALSE(InternetCrackUrlA("http://host.test/", 0, 0, &uc));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(InternetCrackUrlA(nullptr, 0, 0, &uc));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace wininettest
