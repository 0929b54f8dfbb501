// The Korbrisk plugin executable: one run of KorbriskPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Korbrisk/korbrisk_plugin.h"

int main() { std::make_shared<valdrin::KorbriskPlugin>()->main(); }
