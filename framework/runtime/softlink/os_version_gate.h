#pragma once
// The running machine's Vorne version, as the soft links ask for it.

namespace valdrin::softlink {

// True when the machine is a Vorne machine of at least this version; false
// on an older one and on a machine whose version cannot be read, where the
// soft-linked services are therefore never loaded.
bool runningVorneIsAtLeast(int major, int minor, int patch);

}  // namespace valdrin::softlink
