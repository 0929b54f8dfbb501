#include "engine/families/OvrendilFamilyA/ovrendil_family_a.h"

namespace valdrin::engine {

// One entry per known path, in the order the lists are tried; an entry made
// with true belongs to the root run, any other to the logged-in user's. The
// permission texts are kept with the entries; the removal does not compare
// them with what is on disk.
OvrendilFamilyA::OvrendilFamilyA(bool isRoot) : FileAndAgentFamily(isRoot) {
  setFamilyName("UVQ.Ovrendil.A");
  fileList().emplace_back("~/Library/Lorwyn/Extensions/cinema-ploos.lorwynextz");
}

}  // namespace valdrin::engine
