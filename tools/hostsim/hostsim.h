// hostsim: the Korimbo host in-process, faithful enough to run the plug-in as the real
// host does. It offers every host interface the plug-in calls (values, variables and
// expressions, application information, allocator, service provider, registration),
// the host window through the desktop layer, a pluggable PostURL, and fault injection
// for every operation. Script calls are built by calls.h, the events recorded are typed
// in events.h, and scripted_cmi.h gives a CMI for tests behind PostURL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/abi.h"
#include "hostsim/events.h"

namespace hostsim {

using PostHandler = std::function<PostReply(const std::string& url, const std::string& body)>;

// References of one host interface: given out (by QueryService, GetVariablesInterface,
// GetAttributeStore), added and released by the plug-in. Balanced when held() is 0.
struct References {
  int64_t given = 0;
  int64_t added = 0;
  int64_t released = 0;
  int64_t held() const { return given + added - released; }
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // ---- The interfaces, as the plug-in sees them.
  qv::HostValueInterface* values();
  qv::HostVariablesInterface* variables();
  qv::HostAppInfoInterface* app_info();
  qv::HostAllocator* allocator();
  qv::HostServiceProvider* services();
  qv::HostRegistration* registration();
  // An in-process ScriptClass instance: the header filled by the host and the five
  // interface fields filled as the plug-in's create routine fills them. For tests that
  // call the script layer directly, without the frame.
  qv::ScriptInstance* script_instance();

  // ---- The plug-in's functions, as its message table declares them: line n after the
  // first is method index n; the parameters of a "* " line, separated by ", ", are
  // integers when written "integer NAME" and texts otherwise. Replaces what was declared
  // before. Plugin::Register declares the table that the plug-in registers.
  void DeclareFunctions(std::string_view message_table);
  // The kinds of the arguments of method `index` (true: an integer), or null when the
  // host does not know the function.
  const std::vector<bool>* DeclaredArguments(uint32_t index) const;

  // ---- Values.
  // Host-owned values (for call arguments); released with ReleaseHostValue.
  qv::HostValue NewText(std::string_view text);
  qv::HostValue NewInteger(int32_t n);
  void ReleaseHostValue(const qv::HostValue& value);
  std::optional<std::string> ValueText(const qv::HostValue& value) const;
  std::optional<int32_t> ValueInteger(const qv::HostValue& value) const;
  bool IsLiveValue(const qv::HostValue& value) const;
  // Values alive now (made by either side and not yet released).
  int64_t LiveValues() const;

  // ---- Variables. WindowHandle starts as window(); NetLocation and FileName are unset
  // until a test sets them (a missing variable reads as a GetVariable failure).
  void SetVariableText(const std::string& name, std::string_view text);
  void SetVariableInteger(const std::string& name, int32_t n);
  void UnsetVariable(const std::string& name);
  std::optional<std::string> VariableText(const std::string& name) const;
  std::optional<int32_t> VariableInteger(const std::string& name) const;
  // Sets NetLocation and FileName so that the two joined give `url`: NetLocation is
  // the URL up to and including the last "/" before its query.
  void SetLaunchUrl(std::string_view url);

  // ---- Expressions. The host evaluates PostURL("url"SEP arg), SEP being the Windows
  // list separator (WIN.INI [intl] sList, default ","), arg a string literal or the name
  // of a variable; anything else fails with a non-zero status. After PostURL it sets
  // IOStatus and IOMessage.
  void SetPostHandler(PostHandler handler);

  // ---- Application information: items 1 (kind), 5 (product), 6 (version).
  // Defaults: "KorimboApp", "Korimbo", "4.0.3". nullopt makes an item unavailable.
  void SetAppInfo(int32_t item, std::optional<std::string> text);

  // ---- Faults. Makes operation `op` fail with `status` for `count` calls (-1: always).
  // `name` narrows the fault (a variable name, an app-info item number, a service id
  // name such as "values") or is empty for every call of `op`. Operations:
  // GetVariable, SetVariable, EvalExpression, StringToValue, IntegerToValue,
  // GetValueTextLength, GetValueText, GetValueInteger, ReleaseValue, GetAppInfo,
  // QueryService, GetVariablesInterface, Allocate, GetAttributeStore, PutEntry, PostURL
  // (the POST is not sent; IOStatus becomes `status`).
  // A non-empty `name` is compared with: the variable name (GetVariable, SetVariable),
  // the text (StringToValue), the number in decimal (IntegerToValue, GetAppInfo item,
  // Allocate size), the service name (QueryService: "app_info", "values", "held",
  // "variables_provider"), the key (PutEntry). For EvalExpression it matches when the
  // expression contains it, for PostURL when the URL or the body contains it (say
  // "Command=SignOn"). The other operations match only an empty name. When several
  // faults match a call, the one set first is used.
  void Fail(const std::string& op, const std::string& name, int32_t status, int count = -1);
  void ClearFaults();

  // ---- The host window (a window of the desktop layer).
  uint32_t window() const;
  void SetWindowAnswer(intptr_t answer);     // to 0x6000; default 1
  void SetAutoEraseAnswer(intptr_t answer);  // to 0x600A; default 0
  const std::vector<WindowRequest>& window_requests() const;

  // ---- Message boxes shown by the plug-in (captured through the desktop layer).
  const std::vector<MessageBoxShown>& message_boxes() const;
  void ClearMessageBoxes();

  // ---- Everything that happened, in order.
  const std::vector<HostEvent>& events() const;
  void ClearEvents();

  // ---- Sign-on passwords. A watched password (as given and form-encoded) is masked as
  // "********" in every event, wherever it stands as a text of its own rather than inside
  // a longer word (FindPassword); the rest is kept byte for byte. A message box, or a
  // variable set to a text, that holds it so is a leak, unless the variable is then
  // posted, still holding it, as the body of PostURL (the POST data the plug-in sends).
  // An empty password is not watched.
  void WatchPassword(std::string_view password);
  // The leaks since the last call, the message boxes first, in order. Variables set to
  // a password and not posted by now count as leaks.
  std::vector<PasswordLeak> TakeLeaks();

  // ---- Allocator bookkeeping.
  int64_t LiveBlocks() const;
  // The size asked for when `block` was allocated; 0 for a block that is not live.
  uint32_t BlockSize(const void* block) const;

  // ---- Reference and value bookkeeping.
  // By interface name: "app_info", "values", "held", "variables_provider", "variables",
  // "services", "allocator", "registration", "attribute_store", "instance" (the header of
  // script_instance()).
  References InterfaceReferences(const std::string& name) const;
  // ReleaseValue calls on a value that was not the caller's to release: unknown, already
  // released, or kept by the host (a variable's value, an expression's result).
  int64_t BadReleases() const;
  // Free calls with a block that Allocate did not give (or gave and took back).
  int64_t BadFrees() const;

  // ---- What the plug-in put into the attribute store, in order.
  const std::vector<AttributeEntry>& attribute_entries() const;
  void ClearAttributeEntries();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
  friend class PreparedCall;
  friend class ScriptedCmi;
};

}  // namespace hostsim
