// Storage bridge diagnostics: the diagnostic request for the storage bridge daemon kmx2zaf
// (a level, an optional reset of all counters and, in the typed form, up to ten parameter
// words), its scan on the receiving side, and the scans of the diagnostic reply. Nothing is
// sent here: the caller sends the text on "/tmp/.kmx2zaf" and hands the reply in.
//
// Build functions return a malloc'd text (the caller frees it) and store its length without
// a terminating zero. Scanners read in place and may rewrite CDATA sections of the text.
#pragma once

#include "kmx/export.h"

// Buffer sizes of the two request texts.
constexpr unsigned int KMX2ZAF_DIAG_REQUEST_SIZE = 1024;
constexpr unsigned int KMX2ZAF_DIAG_REQUEST_EX_SIZE = 8192;
// The typed request carries at most this many parameter words, each of at most 255 bytes.
constexpr int KMX2ZAF_DIAG_MAX_PARMS = 10;
constexpr unsigned int KMX2ZAF_DIAG_MAX_WORD = 255;
// Size of the name buffer of ScanKMX2ZAFDiagReply and of ScanKMX2ZAFDiagReplyEx in mode 1:
// names of at most 255 bytes. A longer name gives 75, with the position moved past its
// element (so a walk can go on); it is never cut.
constexpr unsigned int KMX2ZAF_DIAG_NAME_SIZE = 256;

// <kmx2zafDiagnosticRequest pid="N"><kmx2zafDiagnosticRequest>\n<level>L</level>, then
// <resetAll>1</resetAll> when resetAll is non-zero, then
// \n</kmx2zafDiagnosticRequest></kmx2zafDiagnosticRequest>. Null without memory.
KMX_API char* BuildKMX2ZAFDiagRequest(unsigned int* length, int level, int resetAll);

// As BuildKMX2ZAFDiagRequest, adding, when parameters is given, "<parms>", one line
// "<parmI>WORD</parm>\n" for each of its first ten white-space separated words (I from 0),
// and "</parms>"; a blank text gives an empty "parms". Null without memory or when a word is
// longer than 255 bytes.
KMX_API char* BuildKMX2ZAFDiagRequestEx(unsigned int* length, unsigned int level, int resetAll,
                                        const char* parameters);

// The level of a diagnostic request and whether it asks for a reset (*resetAll 1, else 0;
// resetAll may be null). 0, or 22 for an empty text or a missing envelope or "level".
KMX_API unsigned int ScanKMX2ZAFDiagRequest(char* request, int length, unsigned int* level,
                                            unsigned int* resetAll);
// The same for a typed request; its parameters are not returned.
KMX_API unsigned int ScanKMX2ZAFDiagRequestEx(char* request, int length, unsigned int* level,
                                              unsigned int* resetAll);

// The next named value of a diagnostic reply ("kmx2zafValue" elements inside "level"):
// the name into name (KMX2ZAF_DIAG_NAME_SIZE bytes) and its "value" attribute, decimal, into
// *value. *position is 0 before the first call and is moved past each value. 0; 22 for an
// empty reply, a missing envelope or "level", no further value (the end) or a value without
// its attribute; 34 when *position lies at or past the reply's end; 75 for a name that
// doesn't fit.
KMX_API unsigned int ScanKMX2ZAFDiagReply(char* reply, int length, unsigned int* position,
                                          char* name, unsigned int* value);

// mode 1: as ScanKMX2ZAFDiagReply, the value into *sizeOrValue. mode 2 and above: the next
// parameter text ("parm" elements inside "level" > "parms"): on entry *sizeOrValue is the
// capacity of text, on return the length copied (text terminated). A parameter that doesn't
// fit gives 75 and leaves *position, so that it can be read again with a larger buffer.
// A mode below 1 gives 22.
KMX_API unsigned int ScanKMX2ZAFDiagReplyEx(char* reply, int length, unsigned int* position,
                                            int mode, char* text, unsigned int* sizeOrValue);
