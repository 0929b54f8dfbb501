#pragma once
// "UVQ.Yeth.A": the Yeth variant with the local proxy program "LorwynProxy"
// and jobs that imitate the maker's browser.

#include "engine/families/YethFamilyA/yeth_family.h"

namespace valdrin::engine {

// The variant's data as the checks use it.
YethDetectionData yethFamilyAData();

class YethFamilyA : public YethFamily {
 public:
  explicit YethFamilyA(bool isRoot);
  // Tests: the same checks over files laid out elsewhere.
  YethFamilyA(bool isRoot, YethDetectionData data);
};

}  // namespace valdrin::engine
