/*
 * Builds request texts and carries them through one exchange with the daemon. RequestText collects
 * printf-formatted pieces in a malloc'd buffer that either grows by growStep or stays fixed. Once
 * it has failed, it frees the buffer, and every later Add returns false, so a builder can chain
 * Adds and check only for a null from Release. SendRequest takes ownership of that text, sends it
 * with IPCServRequest or IPCServRequestEx, and frees it. It can dump both sides and can run
 * CheckReply, logging each failure through LogError. On success it hands the reply buffer to the
 * caller, who must free it; Run in the header does this.
 */
#include "transport/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kmx/xml.h"  // CheckForError

namespace kmx {

RequestText::RequestText(size_t capacity, size_t growStep)
    : text_(static_cast<char*>(std::malloc(capacity))), capacity_(capacity), growStep_(growStep) {
  // A failed malloc leaves text_ null, which is already the failed state, so Add and Reserve
  // refuse from the start.
  if (text_) text_[0] = '\0';
}

void RequestText::Fail() {
  std::free(text_);
  text_ = nullptr;
}

bool RequestText::Reserve(size_t more) {
  if (!text_) return false;
  // The strict "<" keeps one byte for vsnprintf's terminator. With capacity 100 and length 90,
  // asking for 10 more gives 100, which is not below 100, so the buffer must grow.
  if (length_ + more < capacity_) return true;
  if (growStep_ == 0) {
    Fail();
    return false;
  }
  // Capacity grows in whole steps until the text and its terminator fit. With capacity 100, step
  // 64, length 90 and 20 more, the result is 164.
  size_t wanted = capacity_;
  while (length_ + more >= wanted) wanted += growStep_;
  char* grown = static_cast<char*>(std::realloc(text_, wanted));
  if (!grown) {
    Fail();
    return false;
  }
  text_ = grown;
  capacity_ = wanted;
  return true;
}

bool RequestText::Add(const char* format, ...) {
  if (!text_) return false;
  for (;;) {
    va_list args;
    va_start(args, format);
    // The va_list is started again on each pass because one that vsnprintf has used can't be
    // reused. n is the full length the output wanted, even when it was cut short.
    int n = std::vsnprintf(text_ + length_, capacity_ - length_, format, args);
    va_end(args);
    if (n < 0) {
      Fail();
      return false;
    }
    // The piece counts only if its terminator fit too; otherwise vsnprintf truncated it.
    if (length_ + static_cast<size_t>(n) < capacity_) {
      length_ += static_cast<size_t>(n);
      return true;
    }
    // This drops the truncated piece so the text ends at length_ again. A fixed buffer then fails
    // in Reserve and is freed.
    text_[length_] = '\0';
    // After a successful Reserve, the next pass formats again into room for n bytes plus the
    // terminator, so it fits.
    if (!Reserve(static_cast<size_t>(n))) return false;
  }
}

bool RequestText::OpenWithPid(const char* root) {
  return Add("<%s pid=\"%d\">", root, static_cast<int>(::getpid()));
}

char* RequestText::Release(unsigned int* length) {
  if (length) *length = text_ ? static_cast<unsigned int>(length_) : 0;
  char* out = text_;
  // From here the caller owns the buffer, and the destructor frees only null.
  text_ = nullptr;
  return out;
}

char* RequestText::Release(int* length) {
  unsigned int n = 0;
  char* out = Release(&n);
  if (length) *length = static_cast<int>(n);
  return out;
}

void LogError(Logger* log, const char* who, const char* format, int rc) {
  if (!log || !log->error || !format) return;
  // A format that starts with "%s" takes `who` first; a null `who` prints as empty.
  if (std::strncmp(format, "%s", 2) == 0)
    log->error(format, who ? who : "", rc);
  else
    log->error(format, rc);
}

unsigned int CheckReply(char* text, unsigned long length, char* errorText, size_t errorTextSize) {
  // The zeroed scratch holds the longest error text, kErrorTextMax bytes, with its terminator.
  char scratch[kErrorTextMax + 1] = {};
  unsigned int rc = CheckForError(static_cast<unsigned int>(length), text, scratch);
  if (errorText) {
    size_t room = errorTextSize ? errorTextSize : kDefaultErrorTextSize;
    size_t n = ::strnlen(scratch, sizeof scratch - 1);
    // The text is cut to leave room for the zero. With room 256 and a 300-byte text, 255 bytes are
    // copied and then the zero.
    if (n >= room) n = room - 1;
    std::memcpy(errorText, scratch, n);
    errorText[n] = '\0';
  }
  return rc;
}

unsigned int SendRequest(const Exchange& how, char* request, unsigned long length,
                         Reply* reply) {
  reply->text = nullptr;
  reply->length = 0;
  if (how.errorText) how.errorText[0] = '\0';
  // A null request comes from a build that failed; 12 is the result the header documents for it.
  if (!request) return 12;
  if (how.dumpRequest && how.log && how.log->dumpText)
    how.log->dumpText(request, static_cast<unsigned int>(length));

  unsigned long replyLength = 0;
  char* text = nullptr;
  unsigned int rc = how.socketName
                        ? IPCServRequestEx(how.socketName, how.code, length, request,
                                           &replyLength, &text)
                        : IPCServRequest(how.code, length, request, &replyLength, &text);
  // The request is freed whatever the transport returned, so callers must not touch it after this
  // call.
  std::free(request);
  if (rc != 0) {
    std::free(text);
    LogError(how.log, how.who, how.sendFailed, static_cast<int>(rc));
    return rc;
  }
  // Replies are walked with signed 32-bit offsets: a longer one can't be read safely.
  if (replyLength > 0x7FFFFFFFul) {
    std::free(text);
    return 34;
  }
  if (how.dumpReply && how.log && how.log->dumpText)
    how.log->dumpText(text ? text : "", static_cast<unsigned int>(replyLength));
  // A null text, which is an empty reply body, skips the error check.
  if (how.checkError && text) {
    rc = CheckReply(text, replyLength, how.errorText, how.errorTextSize);
    if (rc != 0) {
      std::free(text);
      LogError(how.log, how.who, how.checkFailed, static_cast<int>(rc));
      return rc;
    }
  }
  reply->text = text;
  // The cast can't overflow because longer replies were rejected above.
  reply->length = static_cast<int>(replyLength);
  return 0;
}

}  // namespace kmx
