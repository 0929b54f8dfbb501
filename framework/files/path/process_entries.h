#pragma once
// The file API's entries for the process API (which cannot link the file
// API: the file API asks it for processes). installProcessFileEntries()
// is called once by the framework when it starts; tests call it too.

namespace valdrin {

// Installs the file API's constructors into the process API.
void installFileAPIIntoProcessAPI();

}  // namespace valdrin
