/*
 * Checks the argument reader through its public function alone: small JSON texts are encoded as
 * Base64, handed in as arguments, and the returned paths are compared. One test varies a single
 * argument, the other mixes payloads with ordinary arguments.
 */
#include "plugins/Dalvex/certificate_arguments.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"

namespace valdrin::dalvex {
namespace {

using Paths = std::vector<std::string>;

std::string encoded(const std::string& text) { return vorne::json::base64(vorne::Data(text.begin(), text.end())); }

// The payload stripped here is 32 bytes, so its Base64 is 44 characters with one '='. Without it
// 43 remain, still above the minimum of 30, so the decoder and not the length check has to refuse
// it.
std::string withoutPadding(std::string text) {
  while (text.ends_with('=')) text.pop_back();
  return text;
}

TEST(CertificateArgumentsTest, TakesCertOnlyFromAnObjectWithConfigsOfObjects) {
  struct Case {
    const char* name;
    std::string argument;
    Paths paths;
  };
  // The shortest payload is 24 bytes of JSON, which become 32 characters of Base64 and clear the
  // minimum of 30. Its empty cert comes back as one empty path, not as no path.
  const std::vector<Case> cases = {
      {"configs of objects", encoded(R"({"configs":[{"a":1}],"cert":"/k/c.pem"})"), {"/k/c.pem"}},
      {"empty configs is enough", encoded(R"({"configs":[],"cert":"/k/c.pem"})"), {"/k/c.pem"}},
      {"shortest payload (32 bytes)", encoded(R"({"configs":[],"cert":""})"), {""}},
      {"no configs", encoded(R"({"cert":"/k/c.pem","other":[{}]})"), {}},
      {"configs not an array", encoded(R"({"configs":{},"cert":"/k/c.pem"})"), {}},
      {"configs holds a non-object", encoded(R"({"configs":[{},2],"cert":"/k/c.pem"})"), {}},
      {"cert not a text", encoded(R"({"configs":[],"cert":["/k/c.pem"]})"), {}},
      {"no cert", encoded(R"({"configs":[],"key":"/k/c.pem"})"), {}},
      {"top level is an array", encoded(R"([{"configs":[],"cert":"/k/c.pem"}])"), {}},
      {"not JSON", encoded("configs and cert, but in plain words"), {}},
      {"Base64 with a line break", encoded(R"({"configs":[],"cert":"/k/c.pem"})").insert(8, "\n"), {}},
      {"Base64 without its padding", withoutPadding(encoded(R"({"configs":[],"cert":"/k/c.pem"})")), {}},
      {"29 bytes are never decoded", std::string(29, 'A'), {}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(certificatePathsFromArguments({test.argument}), test.paths) << test.name;
  }
}

TEST(CertificateArgumentsTest, KeepsArgumentOrderAndPassesOverTheRest) {
  const Paths paths = certificatePathsFromArguments({
      "/Library/Application Support/x/run",
      encoded(R"({"configs":[],"cert":"/first.pem"})"),
      "-c",
      encoded(R"({"configs":[{}],"cert":"/second.pem"})"),
  });
  EXPECT_EQ(paths, (Paths{"/first.pem", "/second.pem"}));
}

}  // namespace
}  // namespace valdrin::dalvex
