// The tag-name tables: every element name the library writes into a request or looks for in
// a reply is the entry at a fixed position of one of these tables, and outside callers that
// compose or read the same messages use the same positions. No terminating entry.
#pragma once

#include "kmx/export.h"

extern "C" {

// Element names of kmxserv console requests and replies ("kmxConsoleRequest" at 161,
// "kmxConsoleReply" at 162, "versionTag" at 300, ...).
KMX_API extern const char* tags[366];
// Request verbs and envelope names of kmx2zaf requests ("kmx2zaf_reply" at 15,
// "kmx2zaf_request" at 16).
KMX_API extern const char* zafTags[30];
// Element names of kmx2zaf diagnostic requests and replies.
KMX_API extern const char* diagtags[7];

}  // extern "C"
