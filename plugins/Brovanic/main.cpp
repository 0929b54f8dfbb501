// The Brovanic plugin executable: one run of BrovanicPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Brovanic/brovanic_plugin.h"

int main() { std::make_shared<valdrin::BrovanicPlugin>()->main(); }
