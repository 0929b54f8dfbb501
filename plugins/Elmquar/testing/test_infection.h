#pragma once
// Elmquar's test infection, for Vorne machines only (as root): fixture
// processes found by cdhash and by name, encoded payload files, marked
// executables in the search folders and the temporary folder, and the
// look-alikes a scan must leave alone.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace valdrin::testing {

// The build's fixture programs (marker_sleeper.cpp): unsigned, the two
// copies signed by a foreign identity whose cdhashes are in the table, and
// one signed by the platform's maker.
struct ElmquarFixturePrograms {
  std::filesystem::path unsignedProgram;
  std::filesystem::path signedA;
  std::filesystem::path signedB;
  std::filesystem::path makerSigned;
};

struct PlantedProcess {
  pid_t pid = -1;
  std::filesystem::path executable;
};

struct ElmquarTestInfection {
  std::vector<std::filesystem::path> removed;    // files a scan deletes
  std::vector<std::filesystem::path> kept;       // files a scan leaves
  std::vector<PlantedProcess> terminated;        // ended, executable deleted
  std::vector<PlantedProcess> reportedOnly;      // reported, left running
  std::vector<PlantedProcess> spared;            // neither
  std::vector<PlantedProcess> reported() const;  // every process a scan reports as found
};

// A real program of the platform's format (a copy of /bin/true) with
// `marker` appended, padded to `size` bytes.
std::string executableWithMarker(const std::string& marker, std::size_t size);

// `size` bytes holding `marker`, the whole exclusive-or'ed with `key`.
std::string xorEncodedWithMarker(const std::string& marker, std::size_t size, unsigned char key);

// Plants everything and starts the processes, detached from the caller
// (own session, output to /dev/null). Throws std::runtime_error.
ElmquarTestInfection plantElmquarTestInfection(const ElmquarFixturePrograms& programs);

}  // namespace valdrin::testing
