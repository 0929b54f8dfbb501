#pragma once
// One compiled matcher per rule text for the whole process. A plugin's rule
// can be tens of kilobytes and is named by many conditions (one per path
// fragment, one per file found by a search); compiling it once and sharing
// the matcher is what keeps those conditions cheap. Matchers scan on many
// threads at once, so sharing one is safe.

#include <memory>
#include <string>

namespace valdrin {
class YaraMatcherProtocol;
}

namespace valdrin::dsl {

// The matcher compiled from `rule` by the hub's YARA API, compiled on the
// first request for that text. A rule that does not compile throws the YARA
// API's error on every request (a plugin treats that as fatal).
std::shared_ptr<YaraMatcherProtocol> yaraMatcher(const std::string& rule);

}  // namespace valdrin::dsl
