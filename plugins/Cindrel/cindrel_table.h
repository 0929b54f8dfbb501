#pragma once
// Cindrel's texts from its scrambled table, each made once on first use.

#include <string>
#include <vector>

namespace valdrin::cindrel {

const std::string& ruleSource();                     // entry 0
const std::string& configurationPathPattern();       // entry 1
const std::string& cacheFileName();                  // entry 2
const std::vector<std::string>& fixedPaths();        // entries 3 to 9, 20, 21 (not tilde expanded)
const std::vector<std::string>& fileNames();         // entries 10 to 16
const std::string& removedPath();                    // entry 17
const std::string& pathRemovedWhenMatching();        // entry 18
const std::string& lastRemovedPath();                // entry 19

}  // namespace valdrin::cindrel
