// The ZNKv3 plugin executable: one run of the removal engine through
// ZNKv3Plugin; the framework's main ends the process with its status.
#include <memory>

#include "plugins/ZNKv3/znkv3_plugin.h"

int main() {
  std::make_shared<valdrin::ZNKv3Plugin>()->main();
  return 0;
}
