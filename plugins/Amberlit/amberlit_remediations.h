#pragma once
// What Amberlit declares: four browser app-extension remediations and, as
// root, three file searches in every suspicious application folder.

#include "dsl/builders/remediations.h"

namespace valdrin {

dsl::Remediations amberlitRemediations();

}  // namespace valdrin
