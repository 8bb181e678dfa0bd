// Fuzzes the reply checks and value extraction as the request families use them on a
// daemon's reply: CheckForError, GetReplyBody, values by element, the positional tag scans
// and the item walk. The first input byte picks names and buffer sizes; the rest is the
// reply, in an exact-size heap buffer (a fresh copy for every call that may rewrite it).
// Scratch and value buffers are sized to the reply length + 1, the error text to 528.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kmxclient.h"
#include "xml/reply_walk.h"

namespace {

using kmxfuzz::Check;
using kmxfuzz::Pick;
using Reply = kmxfuzz::Input;

const char* const kVerbs[] = {"listVolumes", "serverStatistics", "shift", "x"};
const char* const kItems[] = {"volume", "parm", "name", "resource"};
const char* const kTokens[] = {"name", "description", "error", "/name", "writeResult", "a"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned selector = data[0];
  const char* verb = Pick(kVerbs, selector);
  const char* item = Pick(kItems, selector >> 2);
  const char* token = Pick(kTokens, selector >> 4);
  data += 1;
  size -= 1;
  const int length = static_cast<int>(size);

  {
    Reply reply(data, size);
    std::vector<char> errorText(528);
    CheckForError(static_cast<unsigned int>(size), reply.data(), errorText.data());
    Check(std::memchr(errorText.data(), '\0', errorText.size()) != nullptr);
  }

  {
    Reply reply(data, size);
    char* body = nullptr;
    if (GetReplyBody(reply.data(), length, verb, &body) == 0)
      Check(body >= reply.data() && body <= reply.last());
  }

  {
    Reply reply(data, size);
    int value = 0;
    GetIntValue(item, reply.data(), length, &value);
    CheckForStartingIndexValue(reply.data(), length, &value);
    GetBooleanValue(item, reply.data(), reply.last(), &value);
    const int bufferSize = static_cast<int>(selector % 17);
    std::vector<char> buffer(bufferSize > 0 ? bufferSize : 1);
    if (CopyString(item, reply.data(), length, bufferSize, buffer.data()) == 0)
      Check(std::strlen(buffer.data()) < buffer.size());
  }

  {
    // The positional scans walk the whole reply; each call must move forward.
    Reply reply(data, size);
    std::vector<char> scratch(size + 1);
    std::vector<char> value(size + 1);
    int position = 0;
    while (FindNextToken(token, &position, length, reply.data(), scratch.data())) {
      Check(position >= 0 && position < length && reply.data()[position] == '>');
    }
    position = 0;
    for (int previous = -1; FindNextTokenValue(token, &position, length, reply.data(),
                                               value.data());
         previous = position) {
      Check(position > previous && position < length && reply.data()[position] == '<');
    }
    unsigned int uposition = 0;
    unsigned int valueLength = 0;
    for (;;) {
      unsigned int before = uposition;
      char* p = FindNextTokenValuePtr(token, &uposition, length, reply.data(), scratch.data(),
                                      &valueLength);
      if (!p) break;
      Check(uposition > before && uposition <= size);
      Check(p >= reply.data() && p + valueLength <= reply.data() + size);
    }
    uposition = 0;
    char tag[32];
    char stop[32];
    std::strcpy(tag, token);
    std::strcpy(stop, item);
    while (FindNextTokenBetween(tag, stop, &uposition, length, reply.data(), scratch.data()))
      Check(uposition < size);
    for (int mode = 1; mode <= 2; ++mode) {
      if (FindResultValue("result value=", mode, &position, length, reply.data(), value.data()))
        Check(position >= 0 && position < length);
    }
  }

  {
    // The item walk the Scan functions are built on.
    Reply reply(data, size);
    int offset = 0;
    XML_ElementInfo_s info{};
    for (int i = 0; i <= length; ++i) {
      int before = offset;
      if (kmx::xml::NextReplyItem(reply.data(), length, verb, item, &offset, &info) != 0) break;
      Check(offset > before && offset <= length);
      char name[16];
      if (info.data) {
        kmx::xml::CopyElement("name", info.data, info.dataLast, name, sizeof name);
        int64_t number = 0;
        kmx::xml::ElementNumber("status", info.data, info.dataLast, &number, 0);
        double real = 0;
        kmx::xml::ElementNumber("load", info.data, info.dataLast, &real);
      }
    }
  }
  return 0;
}
