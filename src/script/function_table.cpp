/*
 * Checks the rows of script/functions.def at compile time and derives the host's texts from them.
 * The message table is also built at compile time, by one writer that runs twice, first to measure
 * and then to fill, so MessageTable only hands out a view of constant data. The catalogue strings
 * are assembled anew on each call. Lookups by index depend on the check that the rows run from 1
 * without gaps.
 */
#include "script/function_table.h"

#include <cstddef>

#include "script/function_rows.h"

namespace qv {
namespace {

using function_rows::kFunctions;

// Row `at` must carry index `at` + 1, because FindFunction and FetchesInOrder reach a row by
// subtracting 1 from its index.
constexpr bool IndexesRunFromOne() {
  for (size_t at = 0; at < std::size(kFunctions); ++at) {
    if (kFunctions[at].index != at + 1) return false;
  }
  return true;
}
static_assert(IndexesRunFromOne());

// FetchOrderOf stops at kMaxArguments, so a longer row would lose its last arguments without a
// sign.
constexpr bool ArgumentsFit() {
  for (const FunctionSpec& function : kFunctions) {
    if (function.arguments.size() > kMaxArguments) return false;
  }
  return true;
}
static_assert(ArgumentsFit());

constexpr bool FetchesInOrder(uint32_t index, std::span<const uint8_t> positions) {
  const FetchOrder order = FetchOrderOf(kFunctions[index - 1].arguments);
  if (order.count != positions.size()) return false;
  for (size_t at = 0; at < positions.size(); ++at) {
    if (order.positions[at] != positions[at]) return false;
  }
  return true;
}
// Texts are fetched first, so 2 and 4 are the texts here and the other six the integers; changing
// an argument's kind in either row stops the build.
constexpr uint8_t kSetObjFetchOrder[] = {2, 4, 1, 3, 5, 6, 7, 8};
constexpr uint8_t kAddCommentFetchOrder[] = {2, 1};
static_assert(FetchesInOrder(45, kSetObjFetchOrder));
static_assert(FetchesInOrder(46, kAddCommentFetchOrder));

// Writes into `out` when it is given, and counts in any case, so that one routine
// both measures and fills the message table at compile time.
class TextSink {
 public:
  constexpr explicit TextSink(char* out) : out_(out) {}
  constexpr void Put(std::string_view text) {
    for (const char ch : text) {
      if (out_ != nullptr) out_[size_] = ch;
      ++size_;
    }
  }
  constexpr size_t size() const { return size_; }

 private:
  char* out_;
  size_t size_ = 0;
};

constexpr std::string_view TypeWord(ArgumentKind kind) {
  return kind == ArgumentKind::kText ? "string " : "integer ";
}

constexpr void WriteMessageTable(TextSink& sink) {
  sink.Put("plux QVInt\n");
  sink.Put("new object me\n");
  for (const FunctionSpec& function : kFunctions) {
    sink.Put("* ");
    sink.Put(function.name);
    for (size_t at = 0; at < function.arguments.size(); ++at) {
      const ArgumentSpec& argument = function.arguments[at];
      sink.Put(at == 0 ? " " : ", ");
      if (argument.typed) sink.Put(TypeWord(argument.kind));
      sink.Put(argument.name);
    }
    sink.Put(" -- ");
    sink.Put(function.description);
    sink.Put("\n");
  }
}

constexpr size_t kMessageTableLength = [] {
  TextSink sink(nullptr);
  WriteMessageTable(sink);
  return sink.size();
}();

// The extra element stays zero from the initialiser and ends the text with a NUL, which the view's
// length leaves out.
constexpr std::array<char, kMessageTableLength + 1> kMessageTableText = [] {
  std::array<char, kMessageTableLength + 1> text{};
  TextSink sink(text.data());
  WriteMessageTable(sink);
  return text;
}();

// The catalogue's list: every name with its NUL, and the NUL of the empty last name.
constexpr size_t kCatalogueNameListLength = [] {
  size_t length = 1;
  for (const FunctionSpec& function : kFunctions) length += function.name.size() + 1;
  return length;
}();
// 751 is 695 characters of names, their 55 closing NULs and the final one.
static_assert(kCatalogueNameListLength == 751);

}  // namespace

std::span<const FunctionSpec> FunctionTable() { return kFunctions; }

const FunctionSpec* FindFunction(uint32_t index) {
  // Zero is refused before the subtraction, which would wrap round in an unsigned index.
  if (index < 1 || index > kFunctionCount) return nullptr;
  return &kFunctions[index - 1];
}

std::string_view MessageTable() {
  return std::string_view(kMessageTableText.data(), kMessageTableLength);
}

std::string CatalogueNameList() {
  std::string list;
  list.reserve(kCatalogueNameListLength);
  for (const FunctionSpec& function : kFunctions) {
    list += function.name;
    list += '\0';
  }
  list += '\0';
  return list;
}

std::string CatalogueRecord(uint32_t index) {
  const FunctionSpec* function = FindFunction(index);
  if (function == nullptr) return {};
  std::string record;
  record += '\0';
  record += CatalogueLetter(function->result);
  record += '\0';
  // A boolean function that takes an integer and then a text gives NUL, L, NUL, L, S, NUL before
  // its help text.
  if (function->arguments.empty()) record += 'V';
  for (const ArgumentSpec& argument : function->arguments) {
    record += CatalogueLetter(argument.kind);
  }
  record += '\0';
  record += function->help_line;
  record += "\r\n\r\n";
  record += CatalogueHelpDescription(*function);
  record += '\0';
  return record;
}

}  // namespace qv
