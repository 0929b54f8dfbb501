/*
 * Holds the fixed detection data of UVQ.Yeth.A and passes it to the base class, whose
 * secondaryCheck does the work. The one-argument constructor delegates to the other, so tests can
 * swap the data in.
 */
#include "engine/families/YethFamilyA/yeth_family_a.h"

namespace valdrin::engine {

YethDetectionData yethFamilyAData() {
  return {
      .proxyProgram = "/usr/local/bin/LorwynProxy",
      .certificateSerials = {"AOsIak9TvrpN"},
      .firstJob = "~/Library/LaunchAgents/com.orvel.Lorwyn.pac.plist",
      .secondJob = "~/Library/LaunchAgents/com.orvel.Lorwyn.proxy.plist",
      .fakeBundles = {"/Users/Shared/Trellmart.app", "~/Dokument.app", "/Applications/Dokument.app"},
  };
}

YethFamilyA::YethFamilyA(bool isRoot) : YethFamilyA(isRoot, yethFamilyAData()) {}

YethFamilyA::YethFamilyA(bool isRoot, YethDetectionData data) : YethFamily(isRoot, "UVQ.Yeth.A", std::move(data)) {}

}  // namespace valdrin::engine
