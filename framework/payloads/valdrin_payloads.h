#pragma once
/* The C entry of libValdrinPayloads, for the behavioural-detection host that
 * loads the library. Besides this entry the library exports only the SQLite
 * layer's helpers (framework/runtime/database/database_helpers.h) and the two
 * log handles. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called once per submission, before valdrinPayloadsSubmitEvent returns:
 * errorDomain is NULL when the event was stored, otherwise "ValdrinError"
 * with errorCode -1. */
typedef void (*ValdrinPayloadsReply)(void* context, const char* errorDomain, long errorCode);

/* Submits one event: a property list (XML or binary) whose top value is the
 * event dictionary ("vdBehaviorRule", "vdProcessURL", ...). Safe to call from
 * any thread. A list that cannot be read, or whose top value is no
 * dictionary, is answered with the error and stores nothing. `reply` may be
 * NULL. */
void valdrinPayloadsSubmitEvent(const void* propertyList, size_t length, ValdrinPayloadsReply reply,
                                void* context);

#ifdef __cplusplus
}
#endif
