// The library's result codes, named once for every family. Values other than these are the
// daemons' own statuses and results, passed through unchanged.
#pragma once

namespace kmx::codes {

constexpr unsigned int kOk = 0;
constexpr unsigned int kNotFound = 2;        // element not found; file can't be opened
constexpr unsigned int kOutOfMemory = 12;
constexpr unsigned int kInvalid = 22;        // invalid argument, or a reply element missing
constexpr unsigned int kPastEnd = 34;        // reply walk at or past the end of the reply
constexpr unsigned int kNotCanonical = 40;   // a path that is not in canonical form
constexpr unsigned int kBadMagic = 53;       // reply header with a wrong magic
constexpr unsigned int kNoLine = 61;         // no such line in the configuration file
constexpr unsigned int kNoProgress = 71;     // a daemon's paging that goes nowhere
constexpr unsigned int kTooLong = 75;        // value longer than the caller's buffer
constexpr unsigned int kTooSmall = 90;       // buffer too small for a configuration value
constexpr unsigned int kWriteResultCode = 95;   // the reply carries a "writeResult" element
constexpr unsigned int kNotConnected = 107;  // a send failed or the reply did not arrive whole

}  // namespace kmx::codes
