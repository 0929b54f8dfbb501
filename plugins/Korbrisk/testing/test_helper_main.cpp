// A harmless stand-in for the process Korbrisk stops: it only waits to be
// killed. Built signed (its code-directory hash goes into the plugin's table
// at build time) and unsigned (a look-alike that must survive).
#include <unistd.h>

// Keeps the marker in the file, so a copy is easy to tell apart by eye.
[[gnu::used]] static const char kMarker[] = "VALDRIN-TEST-MARKER-KORBRISK-HELPER";

int main() {
  for (;;) ::pause();
}
