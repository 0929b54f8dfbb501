#pragma once
// The test infections of the Haskeret families A to E and of Glovenar A, laid
// as root in a Vorne machine for one run of the engine
// (engine/families/testing/README.md). Every file is a small inert text:
// loaders carry the family's markers as text, payloads the Base64 of a
// harmless block that begins with an executable's header bytes; nothing
// laid is executable. The jobs are written, not loaded: their programs are
// not meant to run.

namespace valdrin::testing {

// The whole main of each planting program ("<program> root|user").
int plantHaskeretFamilyA(int argc, char** argv);
int plantHaskeretFamilyB(int argc, char** argv);
int plantHaskeretFamilyC(int argc, char** argv);
int plantHaskeretFamilyD(int argc, char** argv);
int plantHaskeretFamilyE(int argc, char** argv);
int plantGlovenarFamilyA(int argc, char** argv);

}  // namespace valdrin::testing
