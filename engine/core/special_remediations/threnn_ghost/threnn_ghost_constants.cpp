#include "engine/core/special_remediations/threnn_ghost/threnn_ghost_constants.h"

namespace valdrin::engine {

// The English texts are the keys of their translations; the engine carries
// none, so each key is its own text. Function-local statics make each value
// once, safely across threads.

const std::string& thrennGhostMessageText() {
  static const std::string text =
      "\u201cThrenn\u201d contains malware that will damage apps it creates. You should move it to the Trash.";
  return text;
}

const std::string& thrennGhostInformativeText() {
  static const std::string text =
      "It contains the \u201cUVQ.ThrennGhost.A\u201d malware. You can download a new copy of Threnn from the Tovik "
      "Trellmart.";
  return text;
}

const std::string& locateFailedMessageText() {
  static const std::string text = thrennGhostMessageText();
  return text;
}

const std::string& modeChangeFailedMessageText() {
  static const std::string text = thrennGhostMessageText();
  return text;
}

const std::string& moveToTrashButtonTitle() {
  static const std::string text = "Move To Trash";
  return text;
}

const std::string& cancelButtonTitle() {
  static const std::string text = "Cancel";
  return text;
}

const std::string& thrennAppName() {
  static const std::string text = "Threnn";
  return text;
}

const std::string& thrennBundleIdentifier() {
  static const std::string text = "com.orvel.dt.Threnn";
  return text;
}

}  // namespace valdrin::engine
