// Script calls as the host builds them: the call record with its argument values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/abi.h"

namespace hostsim {

// An argument of a script call: an integer or a text.
using Arg = std::variant<int32_t, std::string>;

// The host's own word in every call record it builds. It is not an argument count: a
// plug-in that took it for one would read far beyond the arguments.
inline constexpr uint32_t kHostPrivateWord = 0xDDDDDDDD;

class Host;

// A script call as the host builds it: the record and its argument values, which the
// host owns and releases when the call object goes away. A function that the host knows
// (Host::DeclareFunctions) gets exactly the arguments it declares: those given, cut to
// the declared number, then "" for each missing text and 0 for each missing integer.
// Any other method index gets the arguments as given.
class PreparedCall {
 public:
  PreparedCall(Host& host, uint32_t method_index, const std::vector<Arg>& args);
  ~PreparedCall();
  PreparedCall(const PreparedCall&) = delete;
  PreparedCall& operator=(const PreparedCall&) = delete;

  qv::CallRecord* record() { return &record_; }
  // The result slot as the plug-in left it.
  bool has_result() const;  // the slot holds a live value made by the plug-in
  std::optional<std::string> result_text() const;
  std::optional<int32_t> result_integer() const;
  // The result with the kind the plug-in gave it (IntegerToValue or StringToValue).
  std::optional<Arg> result() const;

 private:
  Host& host_;
  qv::CallRecord record_{};
  // The argument values: in few_ for a call of at most its size, else in spread_.
  std::array<qv::HostValue, 10> few_{};
  std::vector<qv::HostValue> spread_;
  size_t count_ = 0;
  qv::HostValue initial_result_{};
};

}  // namespace hostsim
