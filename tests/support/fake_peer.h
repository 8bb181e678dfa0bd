// A scripted stand-in for a daemon, in-process: it listens on an abstract-namespace name,
// takes one connection per request, records each request and answers from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kmxtest {

struct PeerReply {
  enum class Kind {
    Normal,        // header (magic, body length, status) then the body
    WrongMagic,    // as Normal with the magic replaced by `magic`
    HeaderCut,     // the first `cut` bytes of the header, then close
    CloseNoReply,  // close without a byte
    ShortBody,     // header announcing body.size() + `missing` bytes, the body, then close
    SplitHeader,   // the header in two writes (`cut` bytes, pause, the rest), then the body
    Delay,         // wait `delayMs`, then as Normal
    HangUp,        // close at once, before reading the request (not recorded)
  };
  Kind kind = Kind::Normal;
  uint32_t status = 0;
  std::string body;
  uint32_t magic = 0xFEDCBA98;
  unsigned cut = 5;
  unsigned missing = 10;
  int delayMs = 0;

  static PeerReply Ok(std::string body) { return {Kind::Normal, 0, std::move(body)}; }
  static PeerReply Status(uint32_t status, std::string body = {}) {
    return {Kind::Normal, status, std::move(body)};
  }
  static PeerReply Misbehave(Kind kind, std::string body = {}) { return {kind, 0, std::move(body)}; }
};

struct PeerRequest {
  uint32_t magic = 0;
  uint32_t code = 0;
  uint32_t length = 0;  // as announced in the header
  std::string body;     // the bytes that followed
};

class FakePeer {
 public:
  // Listens on the abstract name (no leading zero in `name`). Check Listening().
  explicit FakePeer(std::string name);
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  bool Listening() const { return listenFd_ >= 0; }
  // Appends replies to the script; a request with the script used up is closed unanswered
  // unless a default reply is set.
  void Push(PeerReply reply);
  void Push(std::vector<PeerReply> replies);
  void SetDefault(PeerReply reply);
  // Requests received so far (copies).
  std::vector<PeerRequest> Requests() const;
  PeerRequest Last() const;
  size_t Count() const;
  void Clear();

 private:
  void Run();
  void Serve(int fd);

  std::string name_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex mu_;
  std::deque<PeerReply> script_;
  bool hasDefault_ = false;
  PeerReply default_;
  std::vector<PeerRequest> requests_;
  std::thread thread_;
};

// The request body as the library writes it for a console verb, for comparisons.
std::string Hex(const std::string& bytes);

}  // namespace kmxtest
