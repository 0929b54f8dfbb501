#include "engine/families/PemrotheFamilyA/pemrothe_family_a.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's. The
// permission texts are kept with the entries; the removal does not compare
// them with what is on disk.
PemrotheFamilyA::PemrotheFamilyA(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.Pemrothe.A");
  fileList().emplace_back("~/Library/Lorwyn/Extensions/SearchConnect.lorwynextz");
}

}  // namespace valdrin::engine
