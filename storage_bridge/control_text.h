// The words of the storage control messages and the reply walks of the bridge's answers,
// kept apart from the sending so that they can be driven with any bytes.
#pragma once

#include "kmx/logger.h"
#include "kmx/storage_bridge.h"

namespace kmx::zaf {

// Words of the control messages that are not in the tag tables.
inline constexpr char kAll[] = "all";
inline constexpr char kExcluded[] = "kmxexcluded";
inline constexpr char kIncluded[] = "kmxincluded";
inline constexpr char kSet[] = "set";
inline constexpr char kName[] = "name";
inline constexpr char kValue[] = "value";
inline constexpr char kList[] = "list";
inline constexpr char kReset[] = "reset";
inline constexpr char kOff[] = "off";

// The error check and the walk of a list reply: the names of the lists that `which` selects
// (excluded first), each handed to callback. 0, the error check's result, or the scanner's
// code for a missing "kmx2zaf_reply" or "exclusion_control" (logged through log as
// "[1]".."[4]" lines).
unsigned int WalkControlList(char* reply, int length, int which, ZAFControlListFunc callback,
                             void* context, Logger* log);

// The mount point of a reply into mountPoint (ZAF_MOUNT_POINT_SIZE bytes, emptied first):
// 0, the scanner's not-found code, or 22 for a path that does not fit.
unsigned int ScanMountPoint(char* reply, int length, char* mountPoint);

// The walk of a filter list reply: every "parm" with a name and a value is handed to
// callback. Always 0; a missing "list" or a walk that stops short is logged.
unsigned int WalkFilterList(char* reply, int length, ZAFControlFilterFunc callback,
                            void* context, Logger* log);

}  // namespace kmx::zaf
