// The error table, the exit codes and the output helpers shared by every noun.
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include <fmt/core.h>

#include "cli/kmxadm.h"

namespace kmxadm {

namespace {

// The return after the switch covers values outside the listed enumerators.
const char* DaemonName(Daemon daemon) {
  switch (daemon) {
    case Daemon::Kmxserv: return "kmxserv";
    case Daemon::Bridge: return "kmx2zaf";
    case Daemon::Articles: return "the article service";
  }
  return "the daemon";
}

std::string SocketOf(Daemon daemon, const std::string& socket) {
  // The bridge is always addressed on KMX2ZAF_SOCKET_NAME whatever --socket says, so its messages
  // name that socket.
  return daemon == Daemon::Bridge ? std::string(KMX2ZAF_SOCKET_NAME) : socket;
}

// Result codes that say the daemon could not be reached or broke off the exchange.
bool Unreachable(unsigned code) {
  // These codes lead ExitFor to return kUnreachable. Any other nonzero code counts as a refusal.
  switch (code) {
    case 111:  // nothing listens on the name
    case 107:  // a send failed or the reply did not arrive whole
    case 104:  // the daemon reset the connection
    case 110:  // no reply in time
    case 32:   // the daemon closed the connection
    case 53:   // the reply is not a reply of this kind of daemon
      return true;
  }
  return false;
}

}  // namespace

std::string Message(unsigned code, Daemon daemon, const std::string& socket) {
  const std::string name = DaemonName(daemon);
  const std::string where = SocketOf(daemon, socket);
  // Switching on the signed value lets codes that arrive as negative ints match their cases: -702
  // arrives as unsigned 4294966594 and becomes -702 again.
  switch (static_cast<int>(code)) {
    case 0: return "done";
    case 111: return fmt::format("{} is not running (nothing listens on {})", name, where);
    case 107: return fmt::format("{} broke off the exchange (no whole reply on {})", name, where);
    case 104: return fmt::format("{} reset the connection on {}", name, where);
    case 110: return fmt::format("{} did not answer in time on {}", name, where);
    case 32: return fmt::format("{} closed the connection on {}", name, where);
    case 53: return fmt::format("something else than {} answers on {} (wrong reply header)", name, where);
    case 1: return "refused by the daemon: operation not permitted";
    case 2: return "not found";
    case 5: return "the daemon reports an input/output error";
    case 12: return "out of memory";
    case 13: return "refused by the daemon: permission denied";
    case 16: return "busy: the volume is in use (mounted)";
    case 17: return "already exists";
    case 22: return "invalid argument, or the reply lacks an element";
    case 34: return "the reply ended early";
    case 38: return "the daemon does not know this request";
    case 40: return "the path is not written in its canonical absolute form";
    case 61: return "no such line in the configuration file";
    case 71: return "the daemon broke the protocol (its list paging does not advance)";
    case 75: return "a value in the reply is longer than its field";
    case 90: return "the value is longer than the buffer";
    case 95: return "the daemon could not write the result";
    case 146: return "the volume is already mounted";
    case 152: return "no such volume";
    case 156: return "no such path";
    case 261: return "the value is longer than 128 characters";
    case -702: return "invalid argument (a volume name is at most 15 characters)";
    case 1001: return "the volume is mounted";
    case 1002: return "the volume has no shadow";
    case 1003: return "no resync report";
    case 1004: return "the encryption change is refused by the current enforcement state";
    case 1005: return "the multi-factor change is refused by the current enforcement state";
    case 1009: return "more than 100 paths";
    case 1010: return "the start index is beyond the list";
    case 1011: return "the server reports no volumes";
    case 1012: return "no such connection";
    case 1014: return "volume encryption asked while server encryption is off";
    case 1015: return "entries remain on the shadow (not forced)";
    case 1016: return "invalid shadow operation";
    case 1017: return "the volume is not mounted or not found";
    case -1: return "failed (see the log)";
  }
  // A code missing from the table and below 4096 is looked up with strerror. A text starting with
  // "Unknown error" counts as no system text and falls through to a bare "result code N".
  const char* system = code < 4096 ? std::strerror(static_cast<int>(code)) : nullptr;
  if (system && std::strncmp(system, "Unknown error", 13) != 0)
    return fmt::format("{} ({})", system, Signed(code));
  return fmt::format("result code {}", Signed(code));
}

// Three outcomes: 0 is kDone, a code from Unreachable is kUnreachable, and anything else is
// kRefused.
int ExitFor(unsigned code) {
  if (code == 0) return kDone;
  if (Unreachable(code)) return kUnreachable;
  return kRefused;
}

// Writes one error object into the document (code, message, and "daemonText" and "while" only when
// given) and one stderr line shaped as "what: message (the daemon says: text)". It returns the
// exit code for the result.
int Fail(Run& run, unsigned code, Daemon daemon, const std::string& what,
         const std::string& daemonText) {
  std::string message = Message(code, daemon, run.opt.socket);
  Json error = Json::object();
  error["code"] = Signed(code);
  error["message"] = message;
  if (!daemonText.empty()) error["daemonText"] = daemonText;
  if (!what.empty()) error["while"] = what;
  run.doc["error"] = error;
  std::string line = what.empty() ? message : what + ": " + message;
  if (!daemonText.empty()) line += fmt::format(" (the daemon says: {})", daemonText);
  std::fprintf(stderr, "kmxadm: %s\n", line.c_str());
  return ExitFor(code);
}

int Usage(Run& run, const std::string& message) {
  // Usage errors are recorded with code 22 but always exit kUsage, not what ExitFor would give for
  // 22.
  run.doc["error"] = Json{{"code", 22}, {"message", message}};
  std::fprintf(stderr, "kmxadm: %s\n", message.c_str());
  return kUsage;
}

Json Item(const std::string& key, const std::string& name, unsigned result,
          const std::string& message) {
  return Json{{key, name}, {"result", Signed(result)}, {"message", message}};
}

// Results [0, 111] give kPartial. Results [13, 111] give ExitFor(13), so only the first failure
// decides when nothing succeeded.
int ItemsExit(const Json& items) {
  int done = 0, failed = 0, first = kDone;
  for (const Json& item : items) {
    // An item without a "result" counts as done.
    if (item.value("result", 0LL) == 0) {
      ++done;
    } else {
      ++failed;
      if (first == kDone) first = ExitFor(static_cast<unsigned>(item["result"].get<long long>()));
    }
  }
  if (failed == 0) return kDone;
  return done > 0 ? kPartial : first;
}

// Null becomes "-", strings lose their JSON quotes, booleans become yes/no, and numbers and nested
// values are dumped as JSON text.
std::string Text(const Json& value) {
  if (value.is_null()) return "-";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  return value.dump();
}

// Each width starts at its header's length and grows to its widest cell. A key missing from a row
// prints as "-".
void PrintTable(const Json& rows, const std::vector<Column>& columns) {
  std::vector<size_t> width;
  std::vector<bool> right;
  for (const Column& c : columns) {
    width.push_back(std::strlen(c.header));
    right.push_back(false);
  }
  std::vector<std::vector<std::string>> cells;
  for (const Json& row : rows) {
    std::vector<std::string> line;
    for (size_t i = 0; i < columns.size(); ++i) {
      const Json* v = row.contains(columns[i].key) ? &row[columns[i].key] : nullptr;
      std::string s = v ? Text(*v) : "-";
      // A single numeric value anywhere in a column right-aligns the whole column, header
      // included.
      if (v && v->is_number()) right[i] = true;
      width[i] = std::max(width[i], s.size());
      line.push_back(std::move(s));
    }
    cells.push_back(std::move(line));
  }
  auto print = [&](const std::vector<std::string>& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
      bool last = i + 1 == line.size();
      if (right[i])
        out += fmt::format("{:>{}}", line[i], width[i]);
      else
        out += last ? line[i] : fmt::format("{:<{}}", line[i], width[i]);
      if (!last) out += "  ";
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    std::printf("%s\n", out.c_str());
  };
  std::vector<std::string> header;
  for (const Column& c : columns) header.emplace_back(c.header);
  print(header);
  for (const auto& line : cells) print(line);
}

namespace {
// Nested objects become dotted keys and arrays are joined with ", ": {"a":{"b":1},"c":[1,2]} gives
// "a.b" = "1" and "c" = "1, 2". An empty array prints as "-".
void Flatten(const Json& object, const std::string& prefix,
             std::vector<std::pair<std::string, std::string>>* out) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    std::string key = prefix.empty() ? it.key() : prefix + "." + it.key();
    if (it->is_object()) {
      Flatten(*it, key, out);
    } else if (it->is_array()) {
      std::string joined;
      for (const Json& v : *it) joined += (joined.empty() ? "" : ", ") + Text(v);
      out->emplace_back(key, joined.empty() ? "-" : joined);
    } else {
      out->emplace_back(key, Text(*it));
    }
  }
}
}  // namespace

// Keys are left-padded to the longest key, so the values line up.
void PrintFields(const Json& object) {
  std::vector<std::pair<std::string, std::string>> lines;
  Flatten(object, "", &lines);
  size_t width = 0;
  for (const auto& [k, v] : lines) width = std::max(width, k.size());
  for (const auto& [k, v] : lines) std::printf("%s\n", fmt::format("{:<{}}  {}", k, width, v).c_str());
}

void PrintItems(const Json& items, const char* keyHeader, const char* key) {
  Json rows = Json::array();
  for (const Json& item : items) {
    Json row = item;
    // The added outcome column reads "done" for result 0 or no result, and "FAILED" otherwise.
    row["outcome"] = item.value("result", 0LL) == 0 ? "done" : "FAILED";
    rows.push_back(row);
  }
  PrintTable(rows, {{keyHeader, key}, {"OUTCOME", "outcome"}, {"MESSAGE", "message"}});
}

bool Confirm(const Run& run, const std::string& question) {
  // --yes, or a stdin that is not a terminal, answers yes without asking, so scripts and pipes
  // never block on the prompt.
  if (run.opt.yes || !isatty(STDIN_FILENO)) return true;
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  // End of input counts as no; only y, Y, yes and YES confirm.
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

// The display is active only for human output on a terminal: no --json, no --quiet, and stderr is
// a tty.
Progress::Progress(const Run& run, std::string what)
    : on_(!run.opt.json && !run.opt.quiet && isatty(STDERR_FILENO)),
      what_(std::move(what)),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  // Clears the progress line only if one was drawn.
  if (shown_) std::fprintf(stderr, "\r\x1b[K");
}

void Progress::Step(long long done, long long total) {
  if (!on_) return;
  using namespace std::chrono;
  auto now = steady_clock::now();
  // Nothing is shown during the first second, then at most one redraw per 100 ms.
  if (now - start_ < seconds(1)) return;
  if (shown_ && now - last_ < milliseconds(100)) return;
  last_ = now;
  shown_ = true;
  double elapsed = duration<double>(now - start_).count();
  // For example, 500 of 1000 after 2.0 s prints "what: 500/1000 done (250/s)". A negative total
  // prints only the count.
  std::string count = total >= 0 ? fmt::format("{}/{}", done, total) : fmt::format("{}", done);
  std::fprintf(stderr, "\r%s: %s done (%.0f/s)\x1b[K", what_.c_str(), count.c_str(),
               elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0);
  std::fflush(stderr);
}

bool Matches(const std::string& pattern, const std::string& text) {
  // An empty pattern matches everything. With flags 0, fnmatch lets '*' match across '/' as well.
  return pattern.empty() || fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

void Paging::Add(CLI::App* cmd, long long defaultLimit) {
  limit = defaultLimit;
  // Both options reject negative numbers. A limit of 0 means no limit, and --all asks for every
  // entry.
  cmd->add_option("--limit", limit, "show at most N entries (0: no limit)")->check(CLI::NonNegativeNumber);
  cmd->add_option("--offset", offset, "skip the first N entries")->check(CLI::NonNegativeNumber);
  cmd->add_flag("--all", all, "show every entry (no limit)");
}

// Takes ownership of request and frees it. A transport failure returns that code without touching
// reply or errorText.
unsigned Console(char* request, unsigned length, std::string* reply, std::string* errorText) {
  // A null request, as from a failed allocation, returns 12, which Message renders as "out of
  // memory".
  if (request == nullptr) return 12;
  unsigned long replyLength = 0;
  char* body = nullptr;
  unsigned rc = IPCServRequest(IPC_REQ_CONSOLE, length, request, &replyLength, &body);
  std::free(request);
  if (rc != 0) return rc;
  char text[600] = {};
  // The daemon's own error text is written into the 600-byte text buffer; reply receives the body
  // even when rc reports an error.
  rc = CheckForError(static_cast<unsigned>(replyLength), body, text);
  if (reply) reply->assign(body ? body : "", replyLength);
  if (errorText) *errorText = rc != 0 ? DaemonText(text) : std::string();
  std::free(body);
  return rc;
}

// Drops a leading numeric token followed by a space, then trailing spaces and newlines: "-22 bad
// path\n" gives "bad path". Text made only of digits and '-' becomes empty. Text not starting with
// a number is kept, apart from the trimming.
std::string DaemonText(const char* errorText) {
  if (errorText == nullptr) return {};
  std::string s(errorText);
  size_t space = s.find(' ');
  if (space != std::string::npos && space > 0 &&
      s.find_first_not_of("-0123456789") >= space)
    s.erase(0, space + 1);
  else if (s.find_first_not_of("-0123456789") == std::string::npos)
    s.clear();
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

std::string IsoTime(long long seconds) {
  // Zero, negative or unconvertible times give an empty string. Others are formatted in UTC as
  // YYYY-MM-DDTHH:MM:SSZ.
  if (seconds <= 0) return {};
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return {};
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

}  // namespace kmxadm
