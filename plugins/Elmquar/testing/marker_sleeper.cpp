// A fixture program for Elmquar's tests: its file carries the agent marker
// the plugin's first rule finds, and it waits until it is killed. The build
// signs copies of it whose cdhashes go into the plugin's table.
#include <unistd.h>

#include "plugins/Elmquar/testing/test_markers.h"

int main() {
  // An empty asm that takes the marker's address keeps it in the program.
  asm volatile("" : : "r"(valdrin::testing::kElmquarAgentMarker));
  for (;;) ::pause();
}
