/*
 * Forwards both calls to the alert object the base class gives access to, so buttons are added in
 * call order, each with its caller's tag.
 */
#include "engine/utilities/alerts/threnn_ghost_ui.h"

namespace valdrin::engine {

void ThrennGhostUI::addButton(const std::string& title, VDModalResponse tag) { alert()->addButton(title, tag); }

void ThrennGhostUI::addButtons(const std::string& firstTitle, VDModalResponse firstTag,
                               const std::string& secondTitle, VDModalResponse secondTag) {
  alert()->addButton(firstTitle, firstTag);
  alert()->addButton(secondTitle, secondTag);
}

}  // namespace valdrin::engine
