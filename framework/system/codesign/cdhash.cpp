/*
 * Gives a code-directory hash as text; description() calls the virtual asHexString(), so
 * overriding that changes both.
 */
#include "framework/system/codesign/cdhash.h"

#include "framework/runtime/utilities/hex.h"

namespace valdrin {

std::string VDCDHash::description() const { return asHexString(); }

std::string VDCDHash::asHexString() const { return toHexString(data_, false); }

}  // namespace valdrin
