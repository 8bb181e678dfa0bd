// Cluster volumes and virtual servers: the requests a server cluster's scripts send to
// kmxserv when the file service runs as a cluster resource (bind or unbind the virtual
// server, mount the resource's volumes, list the virtual servers), the cluster volume list
// text such a script passes, and the replies. Nothing is sent here: the texts are console
// requests (IPC_REQ_CONSOLE) that the caller sends, and the caller hands the replies in.
//
// Build functions return a malloc'd text (the caller frees it) and store its length without
// a terminating zero. Values are written as given, not encoded.
#pragma once

#include "kmx/export.h"

// Buffer sizes of a parsed volume entry: names of at most 127 bytes, mount paths and shadows
// of at most 4095 bytes. A longer one is a syntax error; nothing is cut.
constexpr int CLUSTER_VOLUME_NAME_SIZE = 128;
constexpr int CLUSTER_VOLUME_PATH_SIZE = 4096;

// Shadow kinds of a parsed entry.
constexpr int CLUSTER_SHADOW_VOLUME = 0;  // "SHADOWVOLUME=": a shadow volume
constexpr int CLUSTER_SHADOW_PATH = 1;    // "SHADOWPATH=": a shadow path

// Size of the name buffer of ScanMountClusterVolumeReply: names of at most 127 bytes.
constexpr int CLUSTER_REPLY_NAME_SIZE = 128;

// Copies one value of a cluster volume list into destination (CLUSTER_VOLUME_PATH_SIZE
// bytes): every character up to the end of the text, a double quote, a comma or an equals
// sign, at most 4095 of them, terminated. Returns the position of the character that
// stopped the copy (a 4096th value character when the value is longer).
KMX_API char* copytoken(char* source, char* destination);

// Parses one entry of a cluster volume list:
//
//   NAME[=NUMBER{@VALUE | ,PATH=VALUE | ,SHADOWVOLUME=VALUE | ,SHADOWPATH=VALUE}]
//
// entries separated by a comma (after a number or an option, with white space before it).
// NAME runs to a comma, an equals sign or the end; it holds no white space and doesn't start
// with one of ` - ~ ^ * + = [ ] { } \ | ; : ' " , . / ? < > tab space. NUMBER is read with
// the base of its prefix (0x, leading 0, else decimal) and must fit a signed 32-bit number.
// Keywords match in any case; a later option replaces an earlier one of its kind. A VALUE runs
// to the end, a double quote, a comma or an equals sign, white space included; it may be
// enclosed in double quotes (which must be closed).
//
// Outputs (cleared first): name (CLUSTER_VOLUME_NAME_SIZE bytes), the volume number (-1 when
// absent), path and shadow (CLUSTER_VOLUME_PATH_SIZE bytes each, empty when absent), the
// shadow kind, and *length = the lengths of name, path and shadow added (0: no further
// entry). Returns where the next entry starts (the end of the text after the last), or null
// on a syntax error.
KMX_API char* clusterVolumeParse(char* spec, char* name, int* volumeNumber, char* path,
                                 int* length, int* shadowKind, char* shadow);

// <kmxConsoleRequest pid="N"><clusterResource>\n, one "volume" element per entry of spec
// ("versionTag" 0, 2 with a shadow volume, 3 with a shadow path; "volumeName";
// "volumeNumber" when given; "shadow", "mountPoint" when given; "options" with the options
// text when given), \n</clusterResource></kmxConsoleRequest>. Null on a syntax error or
// without memory.
KMX_API char* BuildMountClusterVolumeRequestEx(char* spec, unsigned int* length,
                                               const char* options);

// The next "volume" of a mount reply ("kmxConsoleReply" > "clusterResource"); *position is 0
// before the first and is moved past each. name (CLUSTER_REPLY_NAME_SIZE bytes),
// volumeNumber and mountFailureCode (0 when the reply has none) may be null. 0; 22 for an
// empty reply, a missing element, "volumeName" or "volumeNumber", or a position at or past
// the end (the end of the walk); 75 for a name that doesn't fit (the position moved past its
// volume).
KMX_API unsigned int ScanMountClusterVolumeReply(char* reply, int replyLength,
                                                 unsigned int* position, char* name,
                                                 unsigned int* volumeNumber,
                                                 unsigned int* mountFailureCode);

// <kmxConsoleRequest pid="N"><clusterResource>\n<kmxServerName>S</kmxServerName>
// <networkAddress>A</networkAddress><bindFlag>F</bindFlag>\n</clusterResource>
// </kmxConsoleRequest>, in a 1024-byte buffer: null when a name doesn't let it fit (or is
// null) or without memory.
KMX_API char* BuildBindUnBindRequest(unsigned int* length, int bindFlag, const char* serverName,
                                     const char* networkAddress);
// 0 when the reply holds "kmxConsoleReply" with a "clusterResource" in it, else 22.
KMX_API unsigned int ScanBindUnBindReply(char* reply, int replyLength);

// <kmxConsoleRequest pid="N"><listvirtualservers/></kmxConsoleRequest>
KMX_API char* BuildListVirtualServerRequest(unsigned int* length);
