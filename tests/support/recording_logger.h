// A Logger record whose operations write into a list of lines, for tests that check what a
// family logs: "dump:<text>", "error:<line>", "debug:<line>" and so on.
#pragma once

#include <string>
#include <vector>

#include "kmx/logger.h"

namespace kmxtest {

class RecordingLogger {
 public:
  RecordingLogger();
  ~RecordingLogger();
  Logger* get() { return &record_; }
  void Reset() { lines.clear(); }
  std::vector<std::string> lines;  // in the order written
  // Lines of one kind, without the kind prefix.
  std::vector<std::string> Of(const std::string& kind) const;

 private:
  Logger record_{};
};

}  // namespace kmxtest
