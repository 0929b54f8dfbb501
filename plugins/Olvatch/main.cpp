// The Olvatch plugin executable: one run of OlvatchPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Olvatch/olvatch_plugin.h"

int main() { std::make_shared<valdrin::OlvatchPlugin>()->main(); }
