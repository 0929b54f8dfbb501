// The Ulmbrast plugin executable: one run of UlmbrastPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Ulmbrast/ulmbrast_plugin.h"

int main() { std::make_shared<valdrin::UlmbrastPlugin>()->main(); }
