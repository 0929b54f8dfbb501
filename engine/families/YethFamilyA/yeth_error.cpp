/*
 * Hands Error one fixed message and keeps the case for comparison.
 */
#include "engine/families/YethFamilyA/yeth_error.h"

namespace valdrin::engine {

YethError::YethError(Case errorCase)
    : Error(kDomain, errorCase, "Failed to unwrap SCNetworkService CFArray."), case_(errorCase) {}

}  // namespace valdrin::engine
