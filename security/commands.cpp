// Security commands to kmxserv: the command text with its five options, the exchange that
// hands back the reply and the daemon's result code, the enforcement state queries, and the
// outcome of an "enforce" command.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/result_codes.h"
#include "kmx/security.h"
#include "kmx/tags.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"
#include "xml/text_bounds.h"

namespace kmx::sec {
using namespace kmx::xml;
namespace {

// Commands that carry the second to fifth options too (compared in any letter case).
const char* const kLongCommands[] = {"Enforce-MFA ", "encrypt ", "enforce"};

// Room every piece of a command text keeps before the buffer's end.
constexpr size_t kPieceRoom = 100;

bool TakesAllOptions(const char* command) {
  for (const char* prefix : kLongCommands)
    if (::strncasecmp(command, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

// A command text built piece by piece; each piece starts only while the text so far leaves
// kPieceRoom bytes of the buffer, and must fit whole.
class CommandText {
 public:
  CommandText() : text_(KMX_SEC_REQUEST_SIZE) {}
  bool Room() {
    if (!text_.Ok() || text_.Length() + kPieceRoom > static_cast<size_t>(KMX_SEC_REQUEST_SIZE))
      ok_ = false;
    return ok_;
  }
  RequestText& text() { return text_; }
  bool Ok() const { return ok_ && text_.Ok(); }
  char* Release(int* length) {
    if (Ok()) return text_.Release(length);
    if (length) *length = 0;
    return nullptr;
  }

 private:
  RequestText text_;
  bool ok_ = true;
};

// The enforcement state commands, by `which`.
constexpr const char* kStateCommands[] = {"Get-Enforce-MFA", "Get-Enforce-ENCRYPT"};
constexpr char kStateOption[] = "Get-Enforce";

// The outcome marker of a "securityReply" text: the decimal number after the first "!" that
// follows the first "*"; -2 when there is none.
int Outcome(const char* text, size_t length) {
  const char* last = text + length - 1;
  const char* star = static_cast<const char*>(std::memchr(text, '*', length));
  if (star == nullptr) return -2;
  const char* bang = static_cast<const char*>(std::memchr(star, '!', Left(star, last)));
  if (bang == nullptr) return -2;
  const char* digits = bang + 1;
  if (digits <= last && (*digits == '-' || *digits == '+')) ++digits;
  if (digits > last || !std::isdigit(static_cast<unsigned char>(*digits))) return -2;
  return static_cast<int>(ParseSigned(bang + 1, last));
}

}  // namespace
}  // namespace kmx::sec

using namespace kmx;
using namespace kmx::sec;
using namespace kmx::xml;

char* BuildSecRequest(const char* command, char** options, int* length) {
  if (length) *length = 0;
  if (command == nullptr || options == nullptr) return nullptr;
  CommandText built;
  RequestText& text = built.text();
  if (built.Room() && text.OpenWithPid(tags[T_kmxConsoleRequest]))
    text.Add("<%s>\n", tags[T_security]);
  if (built.Room()) text.Add("<%s>\n", tags[T_securityCmd]);
  if (built.Room()) text.Add("<%s>%s</%s>", tags[T_name], command, tags[T_name]);
  if (options[0] != nullptr && built.Room())
    text.Add("<%s>%s</%s>", tags[T_securityOpt], options[0], tags[T_securityOpt]);
  if (TakesAllOptions(command)) {
    const int more[] = {T_securityOpt2, T_securityOpt3, T_securityOpt4, T_securityOpt5};
    for (size_t i = 0; i < std::size(more); ++i)
      if (options[i + 1] != nullptr && built.Room())
        text.Add("<%s>%s</%s>", tags[more[i]], options[i + 1], tags[more[i]]);
  }
  if (built.Room()) text.Add("\n</%s>", tags[T_securityCmd]);
  if (built.Room()) text.Add("\n</%s></%s>", tags[T_security], tags[T_kmxConsoleRequest]);
  return built.Release(length);
}

unsigned int IPCSecurity(const char* command, char** options, unsigned int* checkResult,
                         unsigned int* replyLength, char** reply, char* errorText) {
  if (reply) *reply = nullptr;
  if (replyLength) *replyLength = 0;
  if (errorText) errorText[0] = '\0';
  if (command == nullptr || options == nullptr) return codes::kInvalid;
  int length = 0;
  char* request = BuildSecRequest(command, options, &length);
  Exchange how;
  how.checkError = false;
  how.dumpReply = false;
  Reply answer{};
  unsigned int rc = SendRequest(how, request, static_cast<unsigned long>(length), &answer);
  if (rc != 0) return rc;
  unsigned int check =
      answer.text ? CheckReply(answer.text, static_cast<unsigned long>(answer.length), errorText,
                               KMX_SEC_ERROR_TEXT_SIZE)
                  : 0;
  if (checkResult) *checkResult = check;
  if (replyLength) *replyLength = static_cast<unsigned int>(answer.length);
  if (reply)
    *reply = answer.text;
  else
    std::free(answer.text);
  return 0;
}

unsigned int GetKMXServerSecurityStatus(int which, unsigned int* status) {
  if (status) *status = 0;
  if (which != 0 && which != 1) return codes::kInvalid;
  char* options[5] = {const_cast<char*>(kStateOption)};
  unsigned int state = 0;
  unsigned int rc = IPCSecurity(kStateCommands[which], options, &state, nullptr, nullptr, nullptr);
  if (rc == 0 && status) *status = state;
  return rc;
}

unsigned int ScanSecurityEnforceReply(char* reply, int replyLength, int* result) {
  if (reply == nullptr || result == nullptr) return codes::kInvalid;
  if (replyLength <= 0) return codes::kNotFound;
  char* start = reply;
  char* last = reply + replyLength - 1;
  XML_skipWhiteSpace(&start, last);
  XML_ElementInfo_s envelope{};
  unsigned int rc = XML_GetTagElement(tags[T_kmxConsoleReply], start, last, &envelope);
  if (rc != 0) return rc;
  if (envelope.data == nullptr || envelope.dataLength == 0) return codes::kNotFound;
  char* inside = envelope.data;
  XML_skipWhiteSpace(&inside, envelope.dataLast);
  XML_ElementInfo_s security{};
  if (inside > envelope.dataLast) return codes::kNotFound;
  rc = XML_GetTagElement(tags[T_security], inside, envelope.dataLast, &security);
  if (rc != 0) return rc;

  XML_ElementInfo_s text{};
  if (Child(security, tags[T_securityReply], &text) != 0 || text.data == nullptr)
    return codes::kInvalid;
  if (text.dataLength == 0) return 0;
  *result = Outcome(text.data, text.dataLength);
  return 0;
}
