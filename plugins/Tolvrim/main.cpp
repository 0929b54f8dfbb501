// The Tolvrim plugin executable: one run of TolvrimPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Tolvrim/tolvrim_plugin.h"

int main() { std::make_shared<valdrin::TolvrimPlugin>()->main(); }
