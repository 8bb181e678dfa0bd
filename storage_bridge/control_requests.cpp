// Request texts of the storage control messages. Every text is written into a fixed buffer of
// ZAF_CONTROL_REQUEST_SIZE bytes; a name that would not let it fit gives null.
#include "kmx/storage_bridge.h"
#include "kmx/tags.h"
#include "storage_bridge/control_text.h"
#include "transport/console.h"
#include "xml/tag_index.h"

namespace kmx::zaf {
namespace {

// <kmx2zaf_request pid="N"><SECTION>\n
bool Open(RequestText& text, const char* section) {
  // OpenWithPid writes the request element with its pid attribute. The && skips the section tag
  // when that write already failed, and the result is false if either write fails.
  return text.OpenWithPid(zafTags[Z_kmx2zaf_request]) && text.Add("<%s>\n", section);
}

// \n</SECTION></kmx2zaf_request>, then the text and its length (null when anything failed).
char* Close(RequestText& text, const char* section, int* length) {
  text.Add("\n</%s></%s>", section, zafTags[Z_kmx2zaf_request]);
  // A null length pointer gives null even after the closing tags were written, and Release is not
  // called.
  if (length == nullptr) return nullptr;
  return text.Release(length);
}

// The request for one volume: <VERB><volumeName>NAME</volumeName>EXTRA</VERB>.
char* VolumeRequest(int* length, const char* verb, const char* volumeName, int action) {
  // A null name gives null before any buffer is set up.
  if (volumeName == nullptr) return nullptr;
  RequestText text(ZAF_CONTROL_REQUEST_SIZE);
  Open(text, zafTags[Z_exclusion_control]);
  text.Add("<%s><%s>%s</%s>", verb, tags[T_volumeName], volumeName, tags[T_volumeName]);
  // The mount and dismount bits are independent. When both are set, both empty elements are added,
  // mount first. The get-mount-point request passes 0, so neither is added.
  if (action & ZAF_ACTION_MOUNT) text.Add("<%s/>", tags[T_mountVolumes]);
  if (action & ZAF_ACTION_DISMOUNT) text.Add("<%s/>", tags[T_dismountVolumes]);
  text.Add("</%s>", verb);
  return Close(text, zafTags[Z_exclusion_control], length);
}

}  // namespace
}  // namespace kmx::zaf

using namespace kmx;
using namespace kmx::zaf;

char* BuildControlList(int* length, int which) {
  RequestText text(ZAF_CONTROL_REQUEST_SIZE);
  Open(text, zafTags[Z_exclusion_control]);
  text.Add("<%s>", tags[T_listVolumes]);
  // Both 0 and ZAF_LIST_BOTH ask for every volume with the single word "all". Otherwise each bit
  // adds its own word, excluded before included. A nonzero value with neither bit set leaves
  // listVolumes empty.
  if (which == 0 || which == ZAF_LIST_BOTH) {
    text.Add("<%s/>", kAll);
  } else {
    if (which & ZAF_LIST_EXCLUDED) text.Add("<%s/>", kExcluded);
    if (which & ZAF_LIST_INCLUDED) text.Add("<%s/>", kIncluded);
  }
  text.Add("</%s>", tags[T_listVolumes]);
  return Close(text, zafTags[Z_exclusion_control], length);
}

char* BuildControlAction(int* length, int action, char* volumeName) {
  // Create is checked before remove, so an action with both bits builds only a createVolume
  // request. Any mount or dismount bits in the same action are carried inside it. An action with
  // neither bit gives null.
  if (action & ZAF_ACTION_CREATE)
    return VolumeRequest(length, tags[T_createVolume], volumeName, action);
  if (action & ZAF_ACTION_REMOVE)
    return VolumeRequest(length, tags[T_removeVolume], volumeName, action);
  return nullptr;
}

char* BuildControlActionGetMountPoint(int* length, char* volumeName) {
  // Action 0 means the request holds nothing but the volume name inside the get-mount-point
  // element.
  return VolumeRequest(length, zafTags[Z_get_volume_mount_point], volumeName, 0);
}

char* BuildControlFilter(int* length, const char* word) {
  if (word == nullptr) return nullptr;
  RequestText text(ZAF_CONTROL_REQUEST_SIZE);
  Open(text, tags[T_filter]);
  // The word is written as the tag name of an empty element, as given. For example, "list" gives
  // <list/>.
  text.Add("<%s/>", word);
  return Close(text, tags[T_filter], length);
}

char* BuildControlFilterSet(int* length, char* name, int value) {
  if (name == nullptr) return nullptr;
  RequestText text(ZAF_CONTROL_REQUEST_SIZE);
  Open(text, tags[T_filter]);
  // The value is written as unsigned hexadecimal, so 10 gives 0xa and -1 gives 0xffffffff. The
  // name is copied in as given.
  text.Add("<%s><%s><%s>%s</%s><%s>0x%x</%s></%s></%s>", kSet, tags[T_parm], kName, name, kName,
           kValue, static_cast<unsigned int>(value), kValue, tags[T_parm], kSet);
  return Close(text, tags[T_filter], length);
}
