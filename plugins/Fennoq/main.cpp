// The Fennoq executable: its three plugin classes in turn; the merge of their
// statuses is the exit code.
#include <memory>

#include "framework/runtime/plugin/multi_plugin.h"
#include "plugins/Fennoq/fennoq_plugins.h"

int main() {
  valdrin::multiPluginsThenExit([] {
    return valdrin::ValdrinMultiPluginBuilder::buildBlock({
        std::make_shared<valdrin::FennoqPlugin>()->mainNoExit(),
        std::make_shared<valdrin::FennoqBPlugin>()->mainNoExit(),
        std::make_shared<valdrin::FennoqBehavioralPlugin>()->mainNoExit(),
    });
  });
}
