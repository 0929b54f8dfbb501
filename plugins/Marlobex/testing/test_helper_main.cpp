// A harmless stand-in for a Marlobex job's program: it only waits to be
// killed. Built ad hoc signed twice (two identifiers, so two hashes): the
// planting program revokes one and leaves the other as a look-alike.
#include <unistd.h>

// Keeps the marker in the file, so a copy is easy to tell apart by eye.
[[gnu::used]] static const char kMarker[] = "VALDRIN-TEST-MARKER-MARLOBEX-HELPER";

int main() {
  for (;;) ::pause();
}
