/*
 * Holds the run's families as one constant table and derives everything else from it. Each row
 * pairs a class and detection name with a function pointer that creates the family, or null while
 * there is no class. makeRegisteredFamilies walks the table and calls the makers that exist;
 * pendingFamilyClasses walks it the same way and collects the rows without one, so each row lands
 * in exactly one of the two results. Nothing here changes after compilation, and the objects made
 * belong to the caller. To build a pending row, include its header and replace its nullptr with
 * make of the class.
 */
#include "engine/core/registry/family_registry.h"

#include <array>

#include "engine/families/DantrevelFamilyA/dantrevel_family_a.h"
#include "engine/families/DelvanthFamilyA/delvanth_family_a.h"
#include "engine/families/Family0848586/family0848586.h"
#include "engine/families/Family0e85c6d/family_0e85c6d.h"
#include "engine/families/Family127eaa6/family_127eaa6.h"
#include "engine/families/Family1f26189/family1f26189.h"
#include "engine/families/Family28a9883/family_28a9883.h"
#include "engine/families/Family35846e4/family_35846e4.h"
#include "engine/families/Family4c17832/family_4c17832.h"
#include "engine/families/Family5cb2646/family5cb2646.h"
#include "engine/families/Family7e46d59/family_7e46d59.h"
#include "engine/families/Familyb918164/familyb918164.h"
#include "engine/families/Familyc6f4351/familyc6f4351.h"
#include "engine/families/Familyd0cfe74/familyd0cfe74.h"
#include "engine/families/GlovenarFamilyA/glovenar_family_a.h"
#include "engine/families/HaskeretFamilyA/haskeret_family_a.h"
#include "engine/families/HaskeretFamilyB/haskeret_family_b.h"
#include "engine/families/HaskeretFamilyC/haskeret_family_c.h"
#include "engine/families/HaskeretFamilyD/haskeret_family_d.h"
#include "engine/families/HaskeretFamilyE/haskeret_family_e.h"
#include "engine/families/JQD10FamilyA/jqd10_family_a.h"
#include "engine/families/JQD10FamilyB/jqd10_family_b.h"
#include "engine/families/JQD11FamilyA/jqd11_family_a.h"
#include "engine/families/JQD15FamilyA/jqd15_family_a.h"
#include "engine/families/JQD15FamilyB/jqd15_family_b.h"
#include "engine/families/JQD15FamilyC/jqd15_family_c.h"
#include "engine/families/JQD15FamilyD/jqd15_family_d.h"
#include "engine/families/JQD1FamilyA/jqd1_family_a.h"
#include "engine/families/JQD1FamilyB/jqd1_family_b.h"
#include "engine/families/JQD2FamilyA/jqd2_family_a.h"
#include "engine/families/JQD2FamilyB/jqd2_family_b.h"
#include "engine/families/JQD3FamilyA/jqd3_family_a.h"
#include "engine/families/JQD51FamilyA/jqd51_family_a.h"
#include "engine/families/JQDU112FamilyA/jqdu112_family_a.h"
#include "engine/families/JorrixFamilyA/jorrix_family_a.h"
#include "engine/families/KelvadroFamilyA/kelvadro_family_a.h"
#include "engine/families/Nwm0zjrkFamilyA/nwm0zjrk_family_a.h"
#include "engine/families/OvrendilFamilyA/ovrendil_family_a.h"
#include "engine/families/ParvenneFamilyA/parvenne_family_a.h"
#include "engine/families/PemrotheFamilyA/pemrothe_family_a.h"
#include "engine/families/QuelbinFamilyD/quelbin_family_d.h"
#include "engine/families/RuvastoA/ruvasto_a.h"
#include "engine/families/RuvastoB/ruvasto_b.h"
#include "engine/families/RuvastoC/ruvasto_c.h"
#include "engine/families/SulvanteFamilyA/sulvante_family_a.h"
#include "engine/families/UlbrinFamilyA/ulbrin_family_a.h"
#include "engine/families/YethFamilyA/yeth_family_a.h"
#include "engine/families/YethFamilyC/yeth_family_c.h"
#include "engine/families/ZollimerFamilyA/zollimer_family_a.h"
#include "engine/families/ZollimerFamilyB/zollimer_family_b.h"

namespace valdrin::engine {
namespace {

// One instance per built class gives the table a plain function with the signature that
// FamilyRegistration::make expects. A constructor has no address to store, and a function's
// address is a constant, which lets the whole table be constexpr. Family needs a constructor that
// takes the root flag and has to derive publicly from MalwareFamily, otherwise its row does not
// compile.
template <class Family>
std::shared_ptr<MalwareFamily> make(bool isRoot) {
  // The pointer is created for the concrete class and converted on return, so the last owner
  // destroys the object as a Family whatever the base class's destructor looks like.
  return std::make_shared<Family>(isRoot);
}

// The order is the order of the run's "Found " lines and records; a family
// whose class is not built yet keeps its place with no maker.
constexpr std::array<FamilyRegistration, 83> kRegistry{{
    {"AmbrithFamilyA", "UVQ.Ambrith.A", nullptr},
    {"QuelbinFamilyD", "UVQ.Quelbin.D", make<QuelbinFamilyD>},
    {"Family0e85c6d", "UVQ.0e85c6d", make<Family0e85c6d>},
    {"Family35846e4", "VORNE.35846e4", make<Family35846e4>},
    {"OvrendilFamilyA", "UVQ.Ovrendil.A", make<OvrendilFamilyA>},
    {"ThrennGhostFamilyA", "UVQ.ThrennGhost.A", nullptr},
    {"JQD2FamilyA", "UVQ.JQD2.A", make<JQD2FamilyA>},
    {"JQD2FamilyB", "UVQ.JQD2.B", make<JQD2FamilyB>},
    {"JQD1FamilyA", "UVQ.JQD1.A", make<JQD1FamilyA>},
    {"JQD1FamilyB", "UVQ.JQD1.B", make<JQD1FamilyB>},
    {"JQD10FamilyA", "UVQ.JQD10.A", make<JQD10FamilyA>},
    {"JQD10FamilyB", "UVQ.JQD10.B", make<JQD10FamilyB>},
    {"JQD11FamilyA", "UVQ.JQD11.A", make<JQD11FamilyA>},
    {"PemrotheFamilyA", "UVQ.Pemrothe.A", make<PemrotheFamilyA>},
    {"DelvanthFamilyA", "UVQ.Delvanth.A", make<DelvanthFamilyA>},
    {"HaskeretFamilyA", "UVQ.Haskeret.A", make<HaskeretFamilyA>},
    {"HaskeretFamilyB", "UVQ.Haskeret.B", make<HaskeretFamilyB>},
    {"HaskeretFamilyC", "UVQ.Haskeret.C", make<HaskeretFamilyC>},
    {"HaskeretFamilyD", "UVQ.Haskeret.D", make<HaskeretFamilyD>},
    {"HaskeretFamilyE", "UVQ.Haskeret.E", make<HaskeretFamilyE>},
    {"PennoxFamilyA", "UVQ.Pennox.A", nullptr},
    {"PennoxFamilyB", "UVQ.Pennox.B", nullptr},
    {"DantrevelFamilyA", "UVQ.Morcut.A", make<DantrevelFamilyA>},
    {"JQD15FamilyA", "UVQ.JQD15.A", make<JQD15FamilyA>},
    {"JQD15FamilyB", "UVQ.JQD15.B", make<JQD15FamilyB>},
    {"JQD15FamilyC", "UVQ.JQD15.C", make<JQD15FamilyC>},
    {"JQD15FamilyD", "UVQ.JQD15.D", make<JQD15FamilyD>},
    {"RuvastoA", "UVQ.Ruvasto.A", make<RuvastoA>},
    {"ParvenneFamilyA", "UVQ.Parvenne.A", make<ParvenneFamilyA>},
    {"SulvanteFamilyA", "UVQ.Sulvante.A", make<SulvanteFamilyA>},
    {"KelvadroFamilyA", "UVQ.Kelvadro.A", make<KelvadroFamilyA>},
    {"UlbrinFamilyA", "UVQ.Ulbrin.A", make<UlbrinFamilyA>},
    {"HalbrostFamilyA", "UVQ.Halbrost.A", nullptr},
    {"PennoxFamilyC", "UVQ.Pennox.C", nullptr},
    {"PennoxFamilyD", "UVQ.Pennox.D", nullptr},
    {"RuvastoB", "UVQ.Ruvasto.B", make<RuvastoB>},
    {"RuvastoC", "UVQ.Ruvasto.C", make<RuvastoC>},
    {"ZollimerFamilyA", "UVQ.Zollimer.A", make<ZollimerFamilyA>},
    {"ZollimerFamilyB", "UVQ.Zollimer.B", make<ZollimerFamilyB>},
    {"JQDU112FamilyA", "UVQ.JQDU112.A", make<JQDU112FamilyA>},
    {"YethFamilyA", "UVQ.Yeth.A", make<YethFamilyA>},
    {"WendrakeFamilyB", "UVQ.Wendrake.B", nullptr},
    {"YethFamilyC", "UVQ.Yeth.C", make<YethFamilyC>},
    {"JQD51FamilyA", "UVQ.JQD51.A", make<JQD51FamilyA>},
    {"RuvastoD", "UVQ.Ruvasto.D", nullptr},
    {"JQD3FamilyA", "UVQ.JQD3.A", make<JQD3FamilyA>},
    {"TavinothA", "UVQ.Tavinoth.A", nullptr},
    {"WendrakeFamilyC", "UVQ.Wendrake.C", nullptr},
    {"WendrakeFamilyD", "UVQ.Wendrake.D", nullptr},
    {"GlovenarFamilyA", "UVQ.Glovenar.A", make<GlovenarFamilyA>},
    {"GorliskFamilyA", "UVQ.Gorlisk.A", nullptr},
    {"IveltFamilyA", "UVQ.Ivelt.A", nullptr},
    {"JorrixFamilyA", "UVQ.Jorrix.A", make<JorrixFamilyA>},
    {"Nwm0zjrkFamilyA", "UVQ.Nwm0zjrk.A", make<Nwm0zjrkFamilyA>},
    {"FelbraskFamilyA", "UVQ.Felbrask.A", nullptr},
    {"Family28a9883", "UVQ.28a9883.A", make<Family28a9883>},
    {"Family127eaa6", "UVQ.127eaa6", make<Family127eaa6>},
    {"Family4e36ae6", "UVQ.4e36ae6", nullptr},
    {"Familybdd69ef", "VORNE.bdd69ef", nullptr},
    {"Familye3278ad", "VORNE.e3278ad", nullptr},
    {"Family0848586", "VORNE.0848586", make<Family0848586>},
    {"Family3339edb", "UVQ.3339edb", nullptr},
    {"Family5cb2646", "UVQ.5cb2646", make<Family5cb2646>},
    {"Family4c17832", "UVQ.4c17832", make<Family4c17832>},
    {"Family8fcae5d", "VORNE.8fcae5d", nullptr},
    {"Familyc6f4351", "VORNE.c6f4351", make<Familyc6f4351>},
    {"Familyb918164", "VORNE.b918164", make<Familyb918164>},
    {"Family354c063", "VORNE.354c063", nullptr},
    {"Family040b16b", "UVQ.040b16b", nullptr},
    {"Family87fabeb", "VORNE.87fabeb", nullptr},
    {"Familyd0cfe74", "VORNE.d0cfe74", make<Familyd0cfe74>},
    {"Family9dcbaf7", "VORNE.9dcbaf7", nullptr},
    {"FamilyAAAAAAA", "VORNE.AAAAAAA", nullptr},
    {"Family7961d7b", "VORNE.7961d7b", nullptr},
    {"Family0478123", "VORNE.0478123", nullptr},
    {"Family51f7dde", "VORNE.51f7dde", nullptr},
    {"Family1f26189", "VORNE.1f26189", make<Family1f26189>},
    {"Familyfdc070d", "VORNE.fdc070d", nullptr},
    {"Family4689fe3", "VORNE.4689fe3", nullptr},
    {"Family7e46d59", "VORNE.7e46d59", make<Family7e46d59>},
    {"Familye16be2c", "VORNE.e16be2c", nullptr},
    {"Family814a83d", "VORNE.814a83d", nullptr},
    {"Family9a3e9ed", "VORNE.9a3e9ed", nullptr},
}};

}  // namespace

// A view of the table itself, not a copy; it stays valid for the whole process and includes the
// pending rows, so check isPending before calling a row's maker. The array's size is written out
// by hand: a row too many does not compile, but a row too few leaves a blank one at the end, with
// empty names and no maker, which would count as pending. Change the number together with the
// rows.
std::span<const FamilyRegistration> familyRegistry() { return kRegistry; }

// Every call makes a fresh set of objects, and nothing is kept here between calls. If a family's
// constructor throws, the exception goes to the caller and the families already made are released
// with the vector.
std::vector<std::shared_ptr<MalwareFamily>> makeRegisteredFamilies(bool isRoot) {
  std::vector<std::shared_ptr<MalwareFamily>> families;
  // Room for every row, pending ones included, so the vector never reallocates while it fills.
  // With 83 rows of which 33 are pending, 50 places are used.
  families.reserve(kRegistry.size());
  for (const auto& row : kRegistry) {
    // The check has to come first, since calling a null maker is undefined behaviour. Skipped rows
    // leave no gap, so a position in the result is not a row number: row 0 is pending, which makes
    // the QuelbinFamilyD of row 1 the first object, and after the pending row 5 the JQD2FamilyA of
    // row 6 is the fifth.
    if (!row.isPending()) families.push_back(row.make(isRoot));
  }
  return families;
}

// The complement of makeRegisteredFamilies: for the same table, the sizes of the two results add
// up to the number of rows. The list starts with AmbrithFamilyA and ThrennGhostFamilyA, and it is
// empty once each row has a maker.
std::vector<std::string_view> pendingFamilyClasses() {
  std::vector<std::string_view> pending;
  for (const auto& row : kRegistry) {
    // Only the view is copied. It points at a string literal of the table, so the names stay valid
    // after the vector is gone.
    if (row.isPending()) pending.push_back(row.className);
  }
  return pending;
}

}  // namespace valdrin::engine
