// The Hollarn plugin executable: one run of HollarnPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Hollarn/hollarn_plugin.h"

int main() { std::make_shared<valdrin::HollarnPlugin>()->main(); }
