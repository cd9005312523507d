// Script calls. The host's Call on the ScriptInterface arrives here with a CallRecord:
// the method index picks a function of the function table, its arguments are taken
// out of the host's values, the body bound to that index runs, and its result goes
// back to the host as a value.
//
// The bodies are bound in one list of 55 rows in index order, FunctionBodies()
// (src/script/function_bodies.cpp), checked at compile time against the function
// table. Once the arguments are fetched, Call runs the row's session start and then
// the body.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/abi.h"
#include "script/function_table.h"
#include "store/allocator.h"
#include "store/mem_handle.h"

namespace qv {

// 0 for method indexes 0 to 55, whatever the function did; kStatusUnknownMethod for any
// other index (and for a missing record), with nothing run and the result untouched.
// With no instance or no value interface the call runs nothing.
int32_t Call(ScriptInstance* instance, CallRecord* record) noexcept;

// ---------------------------------------------------------------------------
// Argument conversion and results. Arguments count from 1 and are read by position:
// the host passes as many as the function declares, and the record's host word is
// never taken for a count. A record without an argument array reads as the empty text
// or 0, without the host being asked. Statuses of the host's conversions are not
// examined: a failed conversion gives the empty text or 0.

struct BlockDeleter {
  void operator()(char* block) const { BlockFree(block); }
};
// A text argument's heap buffer from BlockAllocate: the NUL-terminated text.
using TextBuffer = std::unique_ptr<char, BlockDeleter>;

// Argument `position` as text, in a buffer of its length + 2 bytes; null when memory
// ran out.
TextBuffer GetTextArgument(const ScriptInstance& instance, const CallRecord& record,
                           uint32_t position);
int32_t GetIntegerArgument(const ScriptInstance& instance, const CallRecord& record,
                           uint32_t position);
// Stores the handle's text as the call's result and frees the handle. A null handle
// leaves the result as the host set it.
void SetTextResult(const ScriptInstance& instance, CallRecord& record, MemHandle handle);
void SetIntegerResult(const ScriptInstance& instance, CallRecord& record, int32_t n);

// ---------------------------------------------------------------------------
// Bodies.

// The arguments of one call as its body sees them, by position in declared order.
// Texts are never null and live until the body returns.
class Arguments {
 public:
  // "" for a position that holds no text.
  const char* text(uint32_t position) const;
  // 0 for a position that holds no integer.
  int32_t integer(uint32_t position) const;

  // `text` must outlive this object. Positions outside 1 to kMaxArguments are ignored.
  void SetText(uint32_t position, const char* text);
  void SetInteger(uint32_t position, int32_t n);

 private:
  std::array<const char*, kMaxArguments> texts_{};
  std::array<int32_t, kMaxArguments> integers_{};
};

// What a body gives back. The function table's result kind decides what reaches the
// host: a text function passes `text` (null: the result stays as the host set it), an
// integer function `integer`, a boolean function 1 when `integer` is non-zero and 0
// otherwise; a function without result passes nothing, and an unused handle is freed.
struct FunctionResult {
  UniqueMem text;
  int32_t integer = 0;
};

inline FunctionResult NoResult() { return {}; }
// Takes the handle over.
inline FunctionResult TextResult(MemHandle handle) { return {UniqueMem(handle), 0}; }
inline FunctionResult IntegerResult(int32_t n) { return {UniqueMem(), n}; }
inline FunctionResult BooleanResult(bool b) { return {UniqueMem(), b ? 1 : 0}; }

using Body = FunctionResult (*)(const Arguments& arguments);

struct Binding {
  uint32_t index;  // the method index, 1 to 55
  Body body;
};

// The 55 bindings, method index 1 first.
std::span<const Binding> FunctionBodies();

namespace binding_detail {

template <typename T>
struct ArgumentReader;
template <>
struct ArgumentReader<const char*> {
  static const char* Read(const Arguments& arguments, uint32_t position) {
    return arguments.text(position);
  }
};
template <>
struct ArgumentReader<std::string_view> {
  static std::string_view Read(const Arguments& arguments, uint32_t position) {
    return arguments.text(position);
  }
};
template <>
struct ArgumentReader<int32_t> {
  static int32_t Read(const Arguments& arguments, uint32_t position) {
    return arguments.integer(position);
  }
};

// The kinds that a plain function's parameter and result types stand for.
template <typename T>
constexpr ArgumentKind ArgumentKindOf() {
  static_assert(std::is_same_v<T, const char*> || std::is_same_v<T, std::string_view> ||
                    std::is_same_v<T, int32_t>,
                "a body's parameter is a text (const char*, std::string_view) or an int32_t");
  return std::is_same_v<T, int32_t> ? ArgumentKind::kInteger : ArgumentKind::kText;
}
template <typename T>
constexpr ResultKind ResultKindOf() {
  static_assert(std::is_void_v<T> || std::is_same_v<T, MemHandle> || std::is_same_v<T, int32_t> ||
                    std::is_same_v<T, bool>,
                "a body returns nothing, a MemHandle, an int32_t or a bool");
  if constexpr (std::is_void_v<T>) {
    return ResultKind::kNone;
  } else if constexpr (std::is_same_v<T, MemHandle>) {
    return ResultKind::kText;
  } else if constexpr (std::is_same_v<T, bool>) {
    return ResultKind::kBoolean;
  } else {
    return ResultKind::kInteger;
  }
}

// Whether `function`'s parameters and result have the kinds of `row`, position by
// position.
template <typename Result, typename... Parameters>
constexpr bool KindsMatch(Result (*)(Parameters...), const FunctionSpec& row) {
  if (ResultKindOf<Result>() != row.result) return false;
  if (sizeof...(Parameters) != row.arguments.size()) return false;
  const std::array<ArgumentKind, sizeof...(Parameters)> kinds = {
      ArgumentKindOf<std::remove_cvref_t<Parameters>>()...};
  for (size_t at = 0; at < kinds.size(); ++at) {
    if (kinds[at] != row.arguments[at].kind) return false;
  }
  return true;
}

inline FunctionResult ResultOf(MemHandle handle) { return TextResult(handle); }
inline FunctionResult ResultOf(int32_t n) { return IntegerResult(n); }
inline FunctionResult ResultOf(bool b) { return BooleanResult(b); }

template <typename Result, typename... Parameters, size_t... kAt>
FunctionResult Invoke(Result (*function)(Parameters...), const Arguments& arguments,
                      std::index_sequence<kAt...>) {
  if constexpr (std::is_void_v<Result>) {
    function(ArgumentReader<std::remove_cvref_t<Parameters>>::Read(arguments, kAt + 1)...);
    return NoResult();
  } else {
    return ResultOf(
        function(ArgumentReader<std::remove_cvref_t<Parameters>>::Read(arguments, kAt + 1)...));
  }
}

template <typename Result, typename... Parameters>
FunctionResult Invoke(Result (*function)(Parameters...), const Arguments& arguments) {
  return Invoke(function, arguments, std::index_sequence_for<Parameters...>{});
}

}  // namespace binding_detail

// The body of a plain function: its parameters read the arguments by position
// (const char* or std::string_view a text, int32_t an integer), and its return value is
// the result (MemHandle a text, int32_t an integer, bool a boolean, void none). With it
// a binding is one line:
//   {15, BodyOf<QVSetScore>},
template <auto kFunction>
FunctionResult BodyOf(const Arguments& arguments) {
  return binding_detail::Invoke(kFunction, arguments);
}

// Test hooks.
namespace dispatch_test {
// While it lives, Call binds only `bindings`, not FunctionBodies(), and runs no session
// start before them; the previous bindings come back when it goes. `bindings` must
// outlive it.
class ScopedBindings {
 public:
  explicit ScopedBindings(std::span<const Binding> bindings);
  ~ScopedBindings();
  ScopedBindings(const ScopedBindings&) = delete;
  ScopedBindings& operator=(const ScopedBindings&) = delete;

 private:
  const std::span<const Binding>* previous_;
  std::span<const Binding> bindings_;
};
}  // namespace dispatch_test

}  // namespace qv
