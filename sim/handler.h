// One request in, one reply out: the simulator's request handling, free of sockets so that
// the fuzz target can drive it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/state.h"
#include "sim/verbs.h"

namespace kmxsim {

struct Answer {
  uint32_t status = 0;  // the reply header's status
  std::string body;
  std::string verb;     // for the log: the verb, or what kind of request it was
  int result = 0;       // the error result in the body, or the status
};

// Handles one request of `code` that arrived on `service`. With `injectError` the request is
// answered with an error result (kFault) instead of being carried out.
Answer HandleRequest(State& state, Service service, uint32_t code, std::string_view body,
                     bool injectError = false);

}  // namespace kmxsim
