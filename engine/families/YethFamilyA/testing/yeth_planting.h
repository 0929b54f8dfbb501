#pragma once
// The Yeth families' test infections, laid as root in a Vorne machine for one
// run of the engine (engine/families/testing/README.md). Besides the kit's
// "planted", "kept" and "running" lines for files and jobs, a planting prints
// one line per setting it changed, which the machine test checks after the run:
//   certificate-removed <serial hex>   a rogue certificate, gone after the root run;
//   certificate-kept <serial hex>      a certificate of another issuer that stays;
//   autoconfig-removed <service id>    auto-configuration the root run drops;
//   autoconfig-kept <service id>       a look-alike address or a disabled one, kept;
//   hosts-reset <path>                 a hosts file the root run writes back;
//   preferences-reset <path>           update settings whose keys the root run drops.

#include "engine/families/YethFamilyA/yeth_family.h"

namespace valdrin::testing {

// The variant a planting is for: its family (with its data) and whether it is C.
struct YethVariant {
  const engine::YethFamily& family;
  bool variantC;
};

// The whole main of a Yeth planting program ("<program> root|user"), as root
// in a Vorne machine. Root run: the proxy program (A), the variant's first
// certificate in the system keychain beside one of another issuer, a network
// service with the variant's auto-configuration switched on and three
// look-alike services (another port, a nine-character name, switched off);
// for C also a hosts entry naming one of the maker's hosts and both update
// preference files with their keys false. User run: the two jobs loaded, each
// running the sleeper, and the fake bundles a user can remove, beside
// look-alikes (a bundle one letter apart, the bundle in another user's home).
// Each run's planting also lays the other run's files, printed "kept".
int plantYethFamily(const char* program, const YethVariant& variant, int argc, char** argv);

// The service identifiers of a variant's network services.
std::string yethServiceID(const engine::YethFamily& family, const std::string& suffix);

}  // namespace valdrin::testing
