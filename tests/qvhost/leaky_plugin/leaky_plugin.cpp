// A plug-in for qvhost's own tests: the real plug-in, except that its QVLogin gives the
// password away, so that the tests can show that qvhost notices. The lesson id says how:
//   "box"        a message box quoting the password
//   "variable"   a host variable set to a text holding it
//   "post_data"  the same variable, then posted as the body of PostURL (no leak)
//   "masked"     the message box, shown while the password is masked (no leak)
// Every other function does nothing.
#include <string>
#include <string_view>

#include "hostlink/host_calls.h"
#include "hostlink/message.h"
#include "script/dispatch.h"
#include "script/method_index.h"
#include "store/mem_handle.h"
#include "web/post_bridge.h"

namespace {

using qv::Arguments;
using qv::FunctionResult;

constexpr uint32_t kLoginIndex = qv::method::kQVLogin;
constexpr char kLeakVariable[] = "LeakyText";
constexpr char kPostLeakVariable[] = "PostURL(\"http://127.0.0.1:1/cgi\",LeakyText)";

FunctionResult LeakyLogin(const Arguments& arguments) {
  const std::string password = arguments.text(2);
  const std::string_view how = arguments.text(3);
  const std::string text = "Welcome back. Your password is " + password + ".";
  if (how == "box") {
    qv::ShowMessage(text.c_str());
  } else if (how == "masked") {
    // The password quoted by the message's format, as the plug-in's messages quote what
    // a server sent.
    const qv::ScopedPasswordMask mask(password, "");
    qv::ShowMessageFormat(qv::platform::MessageIcon::kStop, "Welcome back. Your password is %s.",
                          password.c_str());
  } else if (how == "variable" || how == "post_data") {
    const qv::UniqueMem value(qv::MemFromText(text));
    qv::AssignHostVariable(value.get(), kLeakVariable);
    if (how == "post_data") {
      qv::HostValue result{};
      qv::HostEvalExpression(kPostLeakVariable, &result);
    }
  }
  return qv::BooleanResult(true);
}

const qv::Binding kLeakyBindings[] = {{kLoginIndex, LeakyLogin}};
const qv::dispatch_test::ScopedBindings g_leaky_bindings{kLeakyBindings};

}  // namespace
