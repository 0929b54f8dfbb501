/*
 * Checks parseURL against a table of texts with their expected scheme, host and port, then against
 * texts it must refuse; SCOPED_TRACE names the text of a failing row.
 */
#include "framework/system/network/url_parsing.h"

#include <gtest/gtest.h>

namespace valdrin {
namespace {

TEST(URLParsing, PartsOfURLsAndRelativeReferences) {
  struct Case {
    const char* text;
    // An absent scheme is expected as an empty text, while an absent host or port is nullopt.
    const char* scheme;
    std::optional<std::string> host;
    std::optional<std::int64_t> port;
  };
  const std::vector<Case> cases = {
      {"http://pac.example/proxy.pac", "http", "pac.example", std::nullopt},
      {"https://user:pw@pac.example:8443/p?x=1#f", "https", "pac.example", 8443},
      {"http://[fe80::1]:81/", "http", "fe80::1", 81},
      {"http://h:/p", "http", "h", std::nullopt},
      {"http://h%2Dx/", "http", "h%2Dx", std::nullopt},
      {"file:///etc/p.pac", "file", std::nullopt, std::nullopt},
      {"pac.example/proxy.pac", "", std::nullopt, std::nullopt},
      {"//pac.example:65535", "", "pac.example", 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = parseURL(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString, c.text);
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
  }
}

TEST(URLParsing, TextThatIsNoURL) {
  for (const char* text : {"", "http://pac example/", "http://h/\x01", "http://h/%zz", "http://h/%4", "http://h:80x/",
                           "http://h:65536/", "http://[::1/", "http://[]/", "http://h/[x]", "http://[::1]x/",
                           "http://h\xC3\xA9/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseURL(text));
  }
}

}  // namespace
}  // namespace valdrin
