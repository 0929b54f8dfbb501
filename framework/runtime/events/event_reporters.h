#pragma once
// The real events behind the seams the lower layers leave open: the file
// API's path events (deletions, removal errors, uploadMetadata()) and the
// process API's kill report, and the job API's job report. The hub installs them with its own factory.

#include <memory>

#include "framework/files/path/path_links.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/system/process/kill_report.h"
#include "framework/system/servio/job_report.h"

namespace valdrin {

// Path events made by `factory`, for the file API's links.
VDPathEventReporter pathEventReporter(std::shared_ptr<ValdrinPluginAPIEventsProtocol> factory);

// Process events with the Terminate action made by `factory`, for
// installProcessKillReporter.
VDProcessKillReporter terminateEventReporter(std::shared_ptr<ValdrinPluginAPIEventsProtocol> factory);

// Job events made by `factory`, for installServioJobReporter.
VDServioJobReporter jobEventReporter(std::shared_ptr<ValdrinPluginAPIEventsProtocol> factory);

}  // namespace valdrin
