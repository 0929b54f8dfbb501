// The Jolvane plugin executable: one run of JolvanePlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Jolvane/jolvane_plugin.h"

int main() { std::make_shared<valdrin::JolvanePlugin>()->main(); }
