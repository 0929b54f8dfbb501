// The Nesquar plugin executable: one run of NesquarPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Nesquar/nesquar_plugin.h"

int main() { std::make_shared<valdrin::nesquar::NesquarPlugin>()->main(); }
