#pragma once
// Everything a plugin's declaration needs: the builder values, the blocks,
// the records, File, the conditions and values, tilde expansion, and the
// job protocol the match callbacks receive.

#include "dsl/builders/condition_blocks.h"
#include "dsl/builders/declarations.h"
#include "dsl/builders/remediation_array_builder.h"
#include "dsl/builders/remediations.h"
#include "dsl/conditions/app_extension_conditions.h"
#include "dsl/conditions/condition_model.h"
#include "dsl/conditions/file_conditions.h"
#include "dsl/conditions/process_conditions.h"
#include "dsl/conditions/service_conditions.h"
#include "dsl/files/file_declaration.h"
#include "dsl/records/remediation_records.h"
#include "dsl/value/value.h"
#include "framework/files/path/path_protocols.h"
#include "framework/runtime/utilities/tilde.h"
#include "framework/system/servio/servio_protocols.h"
