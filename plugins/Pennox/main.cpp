// The Pennox executable: its three plugin classes in turn, each made only
// once the one before has run; the merge of their statuses is the exit code.
#include <memory>

#include "framework/runtime/plugin/multi_plugin.h"
#include "plugins/Pennox/pennox_plugins.h"

int main() {
  valdrin::multiPluginsThenExit([] {
    return valdrin::ValdrinMultiPluginBuilder::buildBlock({
        std::make_shared<valdrin::PennoxABPlugin>()->mainNoExit(),
        std::make_shared<valdrin::PennoxCPlugin>()->mainNoExit(),
        std::make_shared<valdrin::PennoxDPlugin>()->mainNoExit(),
    });
  });
}
