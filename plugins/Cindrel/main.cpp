// The Cindrel plugin executable: one run of CindrelPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Cindrel/cindrel_plugin.h"

int main() { std::make_shared<valdrin::CindrelPlugin>()->main(); }
