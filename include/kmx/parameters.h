// Typed parameter entries and rights tags written and read as XML elements.
#pragma once

#include "kmx/export.h"

extern "C" {

// ---- Typed parameter entries.
//
// One entry is one line: <parm><name>NAME</name><value type="TYPE">VALUE</value></parm>
// and a newline. The type names every caller writes identically:
KMX_API extern const char* XMLParmTypeString;      // "string"
KMX_API extern const char* XMLParmTypeInt32;       // "int"
KMX_API extern const char* XMLParmTypeUInt32;      // "unsignedInt"
KMX_API extern const char* XMLParmTypeInt64;       // "long"
KMX_API extern const char* XMLParmTypeUInt64;      // "unsignedLong"
KMX_API extern const char* XMLParmTypeBool;        // "boolean"
KMX_API extern const char* XMLParmTypeFloat;       // "float"
KMX_API extern const char* XMLParmTypeGuid;        // "guid"
KMX_API extern const char* XMLParmTypeTime;        // "time"
KMX_API extern const char* XMLParmTypeDiffSecs;    // "diffSeconds"
KMX_API extern const char* XMLParmTypeIPV4Address; // "ipv4"

// The writers put one entry at output and terminate it; they return the number of
// characters written, the terminator not counted. They take no size: the caller sizes the
// buffer for the entry, KMX_PARM_ENTRY_FIXED bytes (the markup, newline and terminator) plus
// the lengths of the name, the type and the value text. Reserved characters are written as
// they are.
#define KMX_PARM_ENTRY_FIXED 51
KMX_API int XMLAddParmEntry(char* output, const char* name, const char* type, const char* value);
// Value "%u", type "unsignedInt".
KMX_API int XMLAddParmUINTEntry(char* output, const char* name, unsigned int value);
// Value "%u" with the given type.
KMX_API int XMLAddParmUINTEntryEx(char* output, const char* name, const char* type,
                                  unsigned int value);
// Value "%d", type "int".
KMX_API int XMLAddParmINTEntry(char* output, const char* name, int value);
// Value 1 for any non-zero argument, else 0; type "boolean".
KMX_API int XMLAddParmBooleanEntry(char* output, const char* name, int value);
// Value "%llu", type "unsignedLong".
KMX_API int XMLAddParmULONGEntry(char* output, const char* name, unsigned long long value);
// Value "%lld", type "long".
KMX_API int XMLAddParmLONGEntry(char* output, const char* name, long long value);
// Entries of several values are not written: nothing is written, 0 is returned.
KMX_API int XMLAddParmMVEntry(char* output, const char* name, ...);

// The name and type buffers of XMLParseParmEntry hold this many bytes (255 characters and
// the terminator).
#define KMX_PARM_NAME_SIZE 256
#define KMX_PARM_TYPE_SIZE 256

// Reads one entry in start..last (last is its last byte): the content of "name" into name,
// the attribute "type" of "value" into type, the content of "value" into value (valueSize
// bytes with the terminator). All three are emptied first.
// 0: read; an entry without "value" leaves type and value empty, a value without a type
// leaves the type empty. 22: no "name" element, a null argument or a valueSize below 1.
// 12: the name or the type longer than 255 characters, or the value too long for valueSize;
// what did not fit is left empty.
KMX_API unsigned int XMLParseParmEntry(char* start, char* last, char* name, char* type,
                                       char* value, int valueSize);
// Entries of several values are not read: always 22.
KMX_API unsigned int XMLParseParmMVEntry(...);

// ---- Rights as elements: one empty element per right.
//
// Bit     element          Bit     element
// 0x0100  supervisor       0x0080  modify
// 0x0001  read             0x0040  fileScan
// 0x0002  write            0x0020  accessControl
// 0x0008  create           0x0200  salvage
// 0x0010  erase            0x8000  secure
//
// Other bits (0x0004 among them) have no element.
#define KMX_RIGHTS_TAGS_MASK 0x83FBu
// Room for all ten tags and the terminator.
#define KMX_RIGHTS_TAGS_SIZE 101

// Writes "<name/>" for each right set, in the order of the table above (left column first),
// one after the other, and terminates them; *length receives the characters written (the
// terminator not counted). With no right of the table set nothing at all is written and
// *length is 0. 0, or 22 for a null output or length.
KMX_API unsigned int XML_AddRightsTags(int rights, char* output, unsigned int* length);
// Sets *rights to the bits whose element appears anywhere in start..last (as a start tag or
// an empty-element tag, at any depth). 0, or 22 for a null rights.
KMX_API unsigned int XML_ConvertRightsTags(char* start, char* last, unsigned int* rights);

}  // extern "C"
