// Fuzzes the connection reply scans as the walkers use them on a daemon's reply: the list and
// information scans, the slot summary, the command replies, the paging element, the open-file
// and lock entry scans with the step over an entry that can't be read, the close replies, the
// name-list scanners over a bounded area, and the exception-list check and conversion.
//
// The first input byte picks the shape: with its top bit clear the rest is the whole reply;
// with it set the rest is wrapped in a "kmxConsoleReply" around the verb that bits 0-3 pick.
// Every call gets a fresh exact-size heap copy (the scans may rewrite CDATA in place) and every
// output buffer is exactly as large as the library documents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kmxclient.h"

namespace {

using kmxfuzz::Check;
using Text = kmxfuzz::Input;

const char* const kVerbs[] = {"listConnections",   "connectionInformationTag",
                              "serverConnInfo",    "clearConnection",
                              "broadcastMessage",  "enableLogin",
                              "listOpenFilesByConnection", "listFileLocksByFile",
                              "fileClose",         "closeConnectionLocksTag"};

void Terminated(const char* buffer, size_t size) {
  Check(std::memchr(buffer, '\0', size) != nullptr);
}

// The packed names of a list lie within [start, end) and there are exactly count of them.
void Packed(const char* start, int count, const char* end) {
  Check(count >= 0);
  const char* p = start;
  for (int i = 0; i < count; ++i) {
    Check(p < end);
    const void* zero = std::memchr(p, '\0', static_cast<size_t>(end - p));
    Check(zero != nullptr);
    p = static_cast<const char*>(zero) + 1;
  }
}

void ListScan(const std::string& reply) {
  Text text(reply);
  int offset = 0;
  for (int i = 0; i < 64; ++i) {
    ConnectionInfo_v1 e{};
    int before = offset;
    if (ScanListConnectionsReply(text.data(), text.length(), &offset, &e) != 0) {
      Check(offset == before);
      break;
    }
    Check(offset > before && offset <= text.length());
    Terminated(e.name, sizeof e.name);
    Terminated(e.loginTime, sizeof e.loginTime);
    Terminated(e.licensedState, sizeof e.licensedState);
    Terminated(e.encrypted, sizeof e.encrypted);
    Terminated(e.mfa, sizeof e.mfa);
  }
}

void InformationScan(const std::string& reply) {
  Text text(reply);
  int version = 0;
  ConnectionInformation* info = nullptr;
  if (ScanConnectionInformationReply(text.data(), text.length(), &version, &info) != 0) {
    Check(info == nullptr);
    return;
  }
  Check(info != nullptr && (version == 1 || version == 2));
  Terminated(info->name, sizeof info->name);
  Terminated(info->networkAddress, sizeof info->networkAddress);
  const char* end = reinterpret_cast<const char*>(info + 1) + text.length();
  Check(info->openFiles == reinterpret_cast<char*>(info + 1));
  Packed(info->openFiles, info->openFilesCount, end);
  Check(info->securityEquals >= info->openFiles && info->securityEquals <= end);
  Packed(info->securityEquals, info->secEqualsCount, end);
  std::free(info);
}

void SummaryAndCommands(const std::string& reply) {
  {
    Text text(reply);
    int version = 0;
    ServerConnInfo_v1 info{};
    ScanServerConnInfoReply(text.data(), text.length(), &version, &info);
  }
  {
    Text text(reply);
    ScanClearConnectionReply(text.data(), text.length());
  }
  {
    Text text(reply);
    ScanSendMessageReply(text.data(), text.length());
  }
  {
    Text text(reply);
    char message[ENABLE_DISABLE_TEXT_SIZE];
    ScanEnableDisableCommandReply(text.data(), text.length(), message);
    Terminated(message, sizeof message);
  }
  {
    Text text(reply);
    ScanCloseFileReply(text.data(), text.length(), nullptr);
  }
  {
    Text text(reply);
    ScanCloseConnectionLocksReply(text.data(), text.length());
  }
  {
    Text text(reply);
    bool more = false;
    int count = 0, next = 0;
    GetIterationInfo(text.data(), text.length(), &more, &count, &next);
    GetActualCount(text.data(), text.length(), &count);
  }
}

// The walkers' passes: scan, or step over by finding the next scan position.
void OpenFileEntries(const std::string& reply) {
  Text text(reply);
  std::vector<char> area(reply.size() + 1);
  for (int offset = 1, i = 0; i < 64 && offset < text.length(); ++i) {
    ConnOpenFileInfo e{};
    e.openFiles = area.data();
    int before = offset;
    unsigned int rc =
        ScanVolumeOpenFilesReply(text.data(), text.length(), &offset, text.length(), &e);
    if (rc != 0) {
      Check(offset == before);
      ++offset;
      continue;
    }
    Check(offset > before && offset <= text.length());
    Check(e.openFiles == area.data());
    Terminated(e.userName, sizeof e.userName);
    Packed(e.openFiles, e.openFilesCount, area.data() + text.length());
  }
}

void LockEntries(const std::string& reply) {
  Text text(reply);
  for (int offset = 1, i = 0; i < 64 && offset < text.length(); ++i) {
    FileLockInfo e{};
    int before = offset;
    if (ScanFileLocksByFileReply(text.data(), text.length(), &offset, 0, &e) != 0) {
      Check(offset == before);
      ++offset;
      continue;
    }
    Check(offset > before && offset <= text.length());
    Terminated(e.userName, sizeof e.userName);
  }
}

// The name-list scanners over an area of a size the input picks; nothing at or past its end.
void NameLists(const std::string& reply, unsigned areaSize) {
  Text text(reply);
  if (text.length() == 0) return;
  std::vector<char> area(areaSize + 1, '#');
  char* position = text.data();
  char* write = area.data();
  int count = 0;
  unsigned int rc = GetOpenFiles(&position, text.data() + text.length(), &count,
                                 area.data() + areaSize, &write);
  Check(area[areaSize] == '#');
  if (rc == 0) {
    Check(write <= area.data() + areaSize);
    rc = GetSecurityEquals(&position, text.data() + text.length(), &count, area.data() + areaSize,
                           &write);
    Check(area[areaSize] == '#');
    if (rc == 0) Check(write <= area.data() + areaSize);
  }
}

void ExceptionList(const std::string& body) {
  std::string text(body.c_str());  // up to the first zero byte, as a caller's text
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  if (ValidateExceptionInput(copy.data()) != 0) return;
  size_t commas = 0;
  for (char c : text) commas += c == ',';
  std::vector<int> ids(commas + 1);
  int count = 0;
  Check(GetExceptionIDs(ids.data(), copy.data(), &count) == 0);
  Check(count == static_cast<int>(commas + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned selector = data[0];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string reply = body;
  if (selector & 0x80) {
    const char* verb = kmxfuzz::Pick(kVerbs, selector & 0x0F);
    reply =
        std::string("<kmxConsoleReply><") + verb + ">" + body + "</" + verb + "></kmxConsoleReply>";
  }
  ListScan(reply);
  InformationScan(reply);
  SummaryAndCommands(reply);
  OpenFileEntries(reply);
  LockEntries(reply);
  NameLists(body, selector & 0x7F);
  ExceptionList(body);
  return 0;
}
