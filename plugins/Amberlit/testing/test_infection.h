#pragma once
// Amberlit's test infection, for Vorne machines only (as root): browser app
// extensions registered with the machine's application registry, and
// suspicious, unnotarised application folders, each with the look-alikes
// that must survive a scan. Every marker comes from the plugin's own table.

#include <filesystem>
#include <string>

namespace valdrin::testing {

// What is removed, and what must survive, by a scan as root.
struct RemovableInfection {
  // Extensions of the browser app /Applications/Lorwyn.app.
  std::filesystem::path extensionOfOneRule;    // its executable matches the first removable declaration
  std::filesystem::path extensionOfTwoRules;   // matches both removable declarations and both reporting ones
  std::filesystem::path otherExtensionPoint;   // matches, and extends another point: removed as well
  // Files the searches remove in /Applications/Foo and ~avery/Applications/Baz.
  std::filesystem::path payloadInBundle;       // inside Foo.app, well below the size bound
  std::filesystem::path payloadAtSizeBound;    // exactly 2 MiB
  std::filesystem::path userPayload;           // in the console user's Applications folder
  // Look-alikes.
  std::filesystem::path payloadOverSizeBound;  // 2 MiB and one byte
  std::filesystem::path notarisedCopyPayload;  // beside a signed, notarised Bar.app
  std::filesystem::path notarisedCopy;         // that Bar.app
};

// What is only reported.
struct ReportedInfection {
  std::filesystem::path extensionOfScript;     // only its script matches
  std::filesystem::path extensionOfLoader;     // only its executable matches the reporting rule
  std::filesystem::path beacon;                // any file of the reporting name pattern
  std::filesystem::path loaderPayload;         // of the payload name pattern, matching the reporting rule
};

// The markers the planted files carry, taken from the rules of the table.
std::string removableMarker();
std::string scriptMarker();
std::string loaderMarker();

// Plants either part (both may be planted in one machine) and registers the
// browser's extensions. `pki` holds the test PKI (notary.key, notary.pem,
// orvel-leaf.key, orvel-leaf.pem, orvel-chain.pem) that signs and notarises
// the look-alike copy. Throws std::runtime_error.
RemovableInfection plantRemovableInfection(const std::filesystem::path& pki);
ReportedInfection plantReportedInfection();

}  // namespace valdrin::testing
