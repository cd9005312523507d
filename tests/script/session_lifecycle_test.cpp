// The session's states and transitions, driven through Call as the host drives them.
// Each row of the transition table leads the session into a starting state with a few
// script calls, runs one more call, and checks the state reached, LastError, the
// commands sent to the CMI server, the window requests and the message boxes of that
// one call. Then a few whole sequences, and every allocation failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "hostsim/calls.h"
#include "hostsim/hostsim.h"
#include "hostsim/scripted_cmi.h"
#include "platform/platform.h"
#include "script/dispatch.h"
#include "script/method_index.h"
#include "script/session.h"
#include "store/allocator.h"
#include "store/mem_handle.h"
#include "store/server_profile.h"
#include "store/session_state.h"
#include "store/session_testing.h"
#include "web/hacp.h"

namespace qv {
namespace {

using hostsim::Arg;

constexpr uint32_t kInitialize = method::kQVInitialize;
constexpr uint32_t kFinish = method::kQVFinish;
constexpr uint32_t kFlush = method::kQVFlush;
constexpr uint32_t kLogin = method::kQVLogin;
constexpr uint32_t kLogout = method::kQVLogout;
constexpr uint32_t kGetLastError = method::kQVGetLastError;

// The query supplies both launch parameters: AICC_SID becomes the session id S-1, and AICC_URL,
// given without a scheme, becomes the server address with the http scheme in front.
constexpr char kWebLaunch[] = "http://srv/lessons/a.htm?AICC_SID=S-1&AICC_URL=srv/cgi/lms.exe";
// A file path instead of a Web address leads to Lan mode.
constexpr char kLanLaunch[] = "C:/Lessons/intro.kbo";
// Everything after "aicc_data=" is kept as the input document, the first line break included.
constexpr char kInputReply[] = "aicc_data=\r\n[Core]\r\nStudent_ID=42\r\n";
// The different Student_ID tells the input fetched by a login from the input of the launch.
constexpr char kLoginInputReply[] = "aicc_data=\r\n[Core]\r\nStudent_ID=77\r\n";
constexpr char kOutput[] = "[Core]\r\nScore=80\r\n";
constexpr char kInteractions[] = "\"date\",\"time\"\r\n\"2026/12/22\",\"10:00:00\"\r\n";

// The states as a test can tell them apart. The session stores no such value; CurrentState works
// it out from three of its fields.
enum class State { kNotStarted, kLan, kWebWithInput, kWebWithoutInput };

const char* StateName(State state) {
  switch (state) {
    case State::kNotStarted:
      return "not started";
    case State::kLan:
      return "Lan";
    case State::kWebWithInput:
      return "Web with input";
    case State::kWebWithoutInput:
      return "Web without input";
  }
  return "?";
}

State CurrentState() {
  const SessionState& session = Session();
  if (session.host_window == 0) return State::kNotStarted;
  if (&ActiveMode() == &kLanMode) return State::kLan;
  return session.input_document != nullptr ? State::kWebWithInput : State::kWebWithoutInput;
}

// How the host is set up before the first call.
enum class Launch {
  // Prepare turns these values into host settings, and two of them into session fields.
  kLanLaunch,
  kWebLaunch,
  kWebLaunchHttps,
  kWebLaunchCapitals,       // "HTTP://...": Lan, case counts
  kWebLaunchWithoutSid,     // 603
  kWebLaunchLanOnly,        // the host check forbids Web mode
  kNoLaunchUrl,             // NetLocation cannot be read
  kNoWindowHandle,          // WindowHandle cannot be read: 601
  kWindowRefuses,           // 0x6000 answered with 0: 602
  kWebLaunchWindowRefuses,  // 602 in a Web launch
  kNoScriptObject,          // the current script object is gone: the host cannot be reached
};

// One answer of the CMI server, in the order the requests come.
struct Reply {
  std::string body;
  // Zero queues the body as the server's reply. Another value makes the post itself fail with that
  // status.
  int32_t io_status = 0;
};

// The extra text carries what a command needs beyond the plain success, such as the session_id
// line of a sign-on or the aicc_data block of a GetParam.
Reply Ok(std::string extra = "") { return {hostsim::ScriptedCmi::OkReply(extra), 0}; }
// The server was reached but said no. For PutParam and LogOff its error number becomes LastError,
// as with "3" and "2" in the table; a refused GetParam at the start gives 604 and a refused SignOn
// 607.
Reply Refused(const char* error) {
  return {std::string("error=") + error + "\r\nerror_text=Refused\r\nversion=2.0\r\n", 0};
}
// No answer from the server. PutParam and PutInteractions then set their own codes, and GetParam
// gives 604 at a start and 607 inside a login. A SignOn whose post fails leaves LastError at 0.
Reply PostFails() { return {"", 12029}; }

// One script call together with the documents a lesson has written before it. A null text leaves
// its slot as it is, so a step after a flush can go on with the output that the flush kept.
struct Step {
  uint32_t index;
  std::vector<Arg> args;
  // The integer the call gives the lesson.
  int32_t result;
  // Documents put into the empty slots before the call, as the lesson's setters would.
  const char* output = nullptr;
  const char* interactions = nullptr;
};

// Sign-on name, password, lesson id and server address, in the order of QVLogin's arguments. The
// server differs from the one in the launch address, so a request shows which of the two was used.
const std::vector<Arg> kLoginArgs = {std::string("ann"), std::string("pw"), std::string("L1"),
                                     std::string("http://other/cgi/lms.exe")};

// One row of the table. The result, commands and counts belong to the event alone, but the replies
// serve the earlier calls as well. In flush_sends_both_keeps_output the first of three replies
// answers the GetParam of kInit, and the other two answer PutParam and PutInteractions.
struct TransitionCase {
  const char* name;
  Launch launch;
  // Taken in order. Replies left over do not fail a row: flush_after_logout_sends_nothing queues
  // four, and its calls use three.
  std::vector<Reply> replies;
  // Calls that lead to the starting state.
  std::vector<Step> before;
  // Checked before the event, so that a row cannot pass from a state other than the one it names.
  State from;
  Step event;
  State to;
  // LastError outlives the call that set it. In flush_reports_earlier_error the server accepts
  // PutInteractions, yet the flush answers 0 because 604 from the start still stands. A successful
  // QVLogin sets the code back to 0.
  int32_t last_error;
  // The commands that the event sent, in order.
  std::vector<std::string> sent;
  // Presentation-object requests and message boxes of the event.
  int window_requests;
  // In these rows each request that fails or is refused adds one box:
  // logout_refused_keeps_what_failed expects two, for PutParam and for LogOff. Missing launch
  // parameters, 603, show none.
  int message_boxes;
  // Whether the output and interactions slots hold a document after the event.
  bool output_held = false;
  // The two documents live differently. A flush keeps the output but drops the interactions once
  // the server has accepted them. An accepted LogOff drops both, even what could not be sent, and
  // so does QVFinish in Web mode. Documents written after a logout stay in their slots, unsent.
  // The defaults let a row that expects empty slots leave both values out.
  bool interactions_held = false;
};

// A start that answers 1. That includes starts that end with 601 or 602, which do not reach Web
// mode; the rows for 603 and 604 expect 0 from QVInitialize instead.
const Step kInit = {kInitialize, {}, 1};

// clang-format off
const TransitionCase kTransitions[] = {
    // name, launch, server replies, calls before,
    //   from, event, to, LastError, commands sent, 0x6000 requests, message boxes[, documents held]

    // Starts.
    {"lan_start", Launch::kLanLaunch, {}, {},
     State::kNotStarted, kInit, State::kLan, 0, {}, 1, 0},
    {"web_start_with_input", Launch::kWebLaunch, {Ok(kInputReply)}, {},
     State::kNotStarted, kInit, State::kWebWithInput, 0, {"GetParam"}, 1, 0},
    {"https_launch_is_web", Launch::kWebLaunchHttps, {Ok(kInputReply)}, {},
     State::kNotStarted, kInit, State::kWebWithInput, 0, {"GetParam"}, 1, 0},
    {"capital_http_launch_is_lan", Launch::kWebLaunchCapitals, {}, {},
     State::kNotStarted, kInit, State::kLan, 0, {}, 1, 0},
    {"web_start_without_launch_parameters_603", Launch::kWebLaunchWithoutSid, {}, {},
     State::kNotStarted, {kInitialize, {}, 0},
     State::kWebWithoutInput, kErrorNoLaunchParameters, {}, 1, 0},
    {"web_start_getparam_fails_604", Launch::kWebLaunch, {PostFails()}, {},
     State::kNotStarted, {kInitialize, {}, 0},
     State::kWebWithoutInput, kErrorNoInput, {"GetParam"}, 1, 1},
    {"web_start_getparam_refused_604", Launch::kWebLaunch, {Refused("3")}, {},
     State::kNotStarted, {kInitialize, {}, 0},
     State::kWebWithoutInput, kErrorNoInput, {"GetParam"}, 1, 1},
    {"lan_only_forces_lan", Launch::kWebLaunchLanOnly, {}, {},
     State::kNotStarted, kInit, State::kLan, 0, {}, 1, 0},
    {"unreadable_launch_url_is_lan", Launch::kNoLaunchUrl, {}, {},
     State::kNotStarted, kInit, State::kLan, 0, {}, 1, 2},
    {"second_initialize_only_reports", Launch::kWebLaunch, {Ok(kInputReply)}, {kInit},
     State::kWebWithInput, kInit, State::kWebWithInput, 0, {}, 0, 0},

    // A start that fails at the host window is tried again by every call, with its
    // message each time; one that fails at the presentation object is not.
    {"no_window_handle_601", Launch::kNoWindowHandle, {}, {},
     State::kNotStarted, kInit, State::kNotStarted, kErrorNoHostWindow, {}, 0, 1},
    {"no_window_handle_retried_by_next_call", Launch::kNoWindowHandle, {}, {kInit},
     State::kNotStarted, kInit, State::kNotStarted, kErrorNoHostWindow, {}, 0, 1},
    {"no_script_object_601", Launch::kNoScriptObject, {}, {},
     State::kNotStarted, kInit, State::kNotStarted, kErrorNoHostWindow, {}, 0, 1},
    {"no_presentation_object_602", Launch::kWindowRefuses, {}, {},
     State::kNotStarted, kInit, State::kLan, kErrorNoPresentationObject, {}, 1, 1},
    {"no_presentation_object_not_retried", Launch::kWindowRefuses, {}, {kInit},
     State::kLan, kInit, State::kLan, kErrorNoPresentationObject, {}, 0, 0},
    {"no_presentation_object_in_web_launch_stays_lan", Launch::kWebLaunchWindowRefuses, {}, {},
     State::kNotStarted, kInit, State::kLan, kErrorNoPresentationObject, {}, 1, 1},

    // The calls that start nothing.
    {"get_last_error_first", Launch::kWebLaunch, {}, {},
     State::kNotStarted, {kGetLastError, {}, 0}, State::kNotStarted, 0, {}, 0, 0},
    {"finish_first", Launch::kWebLaunch, {}, {},
     State::kNotStarted, {kFinish, {}, 1}, State::kNotStarted, 0, {}, 0, 0},
    {"flush_first", Launch::kWebLaunch, {}, {},
     State::kNotStarted, {kFlush, {}, 1}, State::kNotStarted, 0, {}, 0, 0},
    {"logout_first", Launch::kWebLaunch, {}, {},
     State::kNotStarted, {kLogout, {}, 1}, State::kNotStarted, 0, {}, 0, 0},
    {"get_last_error_keeps_code", Launch::kWebLaunch, {PostFails()}, {{kInitialize, {}, 0}},
     State::kWebWithoutInput, {kGetLastError, {}, kErrorNoInput},
     State::kWebWithoutInput, kErrorNoInput, {}, 0, 0},

    // Lan: the session functions do nothing and say true.
    {"lan_flush", Launch::kLanLaunch, {}, {kInit},
     State::kLan, {kFlush, {}, 1}, State::kLan, 0, {}, 0, 0},
    {"lan_logout", Launch::kLanLaunch, {}, {kInit},
     State::kLan, {kLogout, {}, 1}, State::kLan, 0, {}, 0, 0},
    {"lan_finish_resets_nothing", Launch::kLanLaunch, {}, {kInit},
     State::kLan, {kFinish, {}, 1}, State::kLan, 0, {}, 0, 0},
    {"lan_login_sends_nothing", Launch::kLanLaunch, {}, {},
     State::kNotStarted, {kLogin, kLoginArgs, 1}, State::kLan, 0, {}, 1, 0},
    {"lan_finish_true_despite_602", Launch::kWindowRefuses, {}, {kInit},
     State::kLan, {kFinish, {}, 1}, State::kLan, kErrorNoPresentationObject, {}, 0, 0},

    // Web sends.
    {"flush_sends_both_keeps_output", Launch::kWebLaunch, {Ok(kInputReply), Ok(), Ok()}, {kInit},
     State::kWebWithInput, {kFlush, {}, 1, kOutput, kInteractions},
     State::kWebWithInput, 0, {"PutParam", "PutInteractions"}, 0, 0, true, false},
    {"second_flush_sends_output_only", Launch::kWebLaunch, {Ok(kInputReply), Ok(), Ok(), Ok()},
     {kInit, {kFlush, {}, 1, kOutput, kInteractions}},
     State::kWebWithInput, {kFlush, {}, 1},
     State::kWebWithInput, 0, {"PutParam"}, 0, 0, true, false},
    {"flush_without_documents_sends_nothing", Launch::kWebLaunch, {Ok(kInputReply)}, {kInit},
     State::kWebWithInput, {kFlush, {}, 1}, State::kWebWithInput, 0, {}, 0, 0},
    {"flush_reports_earlier_error", Launch::kWebLaunch, {PostFails(), Ok()}, {{kInitialize, {}, 0}},
     State::kWebWithoutInput, {kFlush, {}, 0, nullptr, kInteractions},
     State::kWebWithoutInput, kErrorNoInput, {"PutInteractions"}, 0, 0},
    {"flush_put_param_refused", Launch::kWebLaunch, {Ok(kInputReply), Refused("3"), Ok()}, {kInit},
     State::kWebWithInput, {kFlush, {}, 0, kOutput, kInteractions},
     State::kWebWithInput, 3, {"PutParam", "PutInteractions"}, 0, 1, true, false},
    {"flush_keeps_interactions_that_failed", Launch::kWebLaunch,
     {Ok(kInputReply), Ok(), PostFails()}, {kInit},
     State::kWebWithInput, {kFlush, {}, 0, kOutput, kInteractions},
     State::kWebWithInput, kErrorPutInteractions, {"PutParam", "PutInteractions"}, 0, 1,
     true, true},
    {"logout_sends_and_drops_both", Launch::kWebLaunch,
     {Ok(kInputReply), Ok(), Ok(), Ok()}, {kInit},
     State::kWebWithInput, {kLogout, {}, 1, kOutput, kInteractions},
     State::kWebWithInput, 0, {"PutParam", "PutInteractions", "LogOff"}, 0, 0},
    {"logout_refused", Launch::kWebLaunch, {Ok(kInputReply), Refused("2")}, {kInit},
     State::kWebWithInput, {kLogout, {}, 0}, State::kWebWithInput, 2, {"LogOff"}, 0, 1},
    // An accepted LogOff ends the server session: what could not be delivered is
    // reported and released, and nothing more is sent to that session.
    {"logout_with_failed_put_param_fails_and_releases_output", Launch::kWebLaunch,
     {Ok(kInputReply), PostFails(), Ok(), Ok()}, {kInit},
     State::kWebWithInput, {kLogout, {}, 0, kOutput, kInteractions},
     State::kWebWithInput, kErrorPutParam, {"PutParam", "PutInteractions", "LogOff"}, 0, 1},
    {"logout_with_failed_interactions_fails_and_releases_them", Launch::kWebLaunch,
     {Ok(kInputReply), Ok(), PostFails(), Ok()}, {kInit},
     State::kWebWithInput, {kLogout, {}, 0, kOutput, kInteractions},
     State::kWebWithInput, kErrorPutInteractions, {"PutParam", "PutInteractions", "LogOff"}, 0,
     1},
    {"logout_refused_keeps_what_failed", Launch::kWebLaunch,
     {Ok(kInputReply), PostFails(), Ok(), Refused("2")}, {kInit},
     State::kWebWithInput, {kLogout, {}, 0, kOutput, kInteractions},
     State::kWebWithInput, 2, {"PutParam", "PutInteractions", "LogOff"}, 0, 2, true, false},
    // Once LogOff is accepted, a write made since reaches no server session: nothing is
    // sent, and QVFlush, QVLogout and QVFinish report it lost (608) instead of success.
    {"flush_after_logout_sends_nothing", Launch::kWebLaunch,
     {Ok(kInputReply), PostFails(), Ok(), Ok()}, {kInit, {kLogout, {}, 0, kOutput, nullptr}},
     State::kWebWithInput, {kFlush, {}, 0, kOutput, kInteractions},
     State::kWebWithInput, kErrorWriteFailed, {}, 0, 0, true, true},
    {"flush_after_clean_logout_reports_write_lost", Launch::kWebLaunch,
     {Ok(kInputReply), Ok(), Ok()}, {kInit, {kLogout, {}, 1, kOutput, nullptr}},
     State::kWebWithInput, {kFlush, {}, 0, kOutput, kInteractions},
     State::kWebWithInput, kErrorWriteFailed, {}, 0, 0, true, true},
    {"flush_after_clean_logout_without_writes_is_true", Launch::kWebLaunch,
     {Ok(kInputReply), Ok(), Ok()}, {kInit, {kLogout, {}, 1, kOutput, nullptr}},
     State::kWebWithInput, {kFlush, {}, 1}, State::kWebWithInput, 0, {}, 0, 0},
    {"finish_after_logout_sends_nothing", Launch::kWebLaunch,
     {Ok(kInputReply), PostFails(), Ok(), Ok()}, {kInit, {kLogout, {}, 0, kOutput, nullptr}},
     State::kWebWithInput, {kFinish, {}, 0, kOutput, kInteractions},
     State::kNotStarted, kErrorWriteFailed, {}, 0, 0},
    {"finish_after_clean_logout_reports_write_lost", Launch::kWebLaunch,
     {Ok(kInputReply), Ok(), Ok()}, {kInit, {kLogout, {}, 1, kOutput, nullptr}},
     State::kWebWithInput, {kFinish, {}, 0, nullptr, kInteractions},
     State::kNotStarted, kErrorWriteFailed, {}, 0, 0},
    {"finish_after_clean_logout_without_writes_is_true", Launch::kWebLaunch,
     {Ok(kInputReply), Ok(), Ok()}, {kInit, {kLogout, {}, 1, kOutput, nullptr}},
     State::kWebWithInput, {kFinish, {}, 1}, State::kNotStarted, 0, {}, 0, 0},
    {"second_logout_sends_nothing", Launch::kWebLaunch,
     {Ok(kInputReply), Ok()}, {kInit, {kLogout, {}, 1}},
     State::kWebWithInput, {kLogout, {}, 1}, State::kWebWithInput, 0, {}, 0, 0},
    {"second_logout_reports_write_lost", Launch::kWebLaunch,
     {Ok(kInputReply), Ok()}, {kInit, {kLogout, {}, 1}},
     State::kWebWithInput, {kLogout, {}, 0, kOutput, nullptr},
     State::kWebWithInput, kErrorWriteFailed, {}, 0, 0, true, false},
    {"login_after_logout_sends_again", Launch::kWebLaunch,
     {Ok(kInputReply), Ok(), Ok("session_id=N-2\r\n"), Ok(kLoginInputReply), Ok()},
     {kInit, {kLogout, {}, 1}, {kLogin, kLoginArgs, 1}},
     State::kWebWithInput, {kFlush, {}, 1, kOutput, nullptr},
     State::kWebWithInput, 0, {"PutParam"}, 0, 0, true, false},
    {"new_start_after_logout_and_finish_sends_again", Launch::kWebLaunch,
     {Ok(kInputReply), Ok(), Ok(kInputReply), Ok()},
     {kInit, {kLogout, {}, 1}, {kFinish, {}, 1}, kInit},
     State::kWebWithInput, {kFlush, {}, 1, kOutput, nullptr},
     State::kWebWithInput, 0, {"PutParam"}, 0, 0, true, false},
    {"finish_ends_web_session", Launch::kWebLaunch, {Ok(kInputReply), Ok(), Ok()}, {kInit},
     State::kWebWithInput, {kFinish, {}, 1, kOutput, kInteractions},
     State::kNotStarted, 0, {"PutParam", "PutInteractions"}, 0, 0},
    {"finish_reports_failed_send", Launch::kWebLaunch, {Ok(kInputReply), PostFails()}, {kInit},
     State::kWebWithInput, {kFinish, {}, 0, kOutput, nullptr},
     State::kNotStarted, kErrorPutParam, {"PutParam"}, 0, 1},
    {"finish_without_input_reports_code", Launch::kWebLaunchWithoutSid, {}, {{kInitialize, {}, 0}},
     State::kWebWithoutInput, {kFinish, {}, 0},
     State::kNotStarted, kErrorNoLaunchParameters, {}, 0, 0},
    {"finish_then_logout_sends_nothing", Launch::kWebLaunch,
     {Ok(kInputReply)}, {kInit, {kFinish, {}, 1}},
     State::kNotStarted, {kLogout, {}, 1}, State::kNotStarted, 0, {}, 0, 0},
    {"finish_then_new_session_with_new_getparam", Launch::kWebLaunch,
     {Ok(kInputReply), Ok(kInputReply)},
     {kInit, {kFinish, {}, 1}},
     State::kNotStarted, kInit, State::kWebWithInput, 0, {"GetParam"}, 1, 0},

    // QVLogin.
    {"login_as_first_call", Launch::kWebLaunch,
     {Ok("session_id=N-2\r\n"), Ok(kLoginInputReply)}, {},
     State::kNotStarted, {kLogin, kLoginArgs, 1},
     State::kWebWithInput, 0, {"SignOn", "GetParam"}, 1, 0},
    {"login_refused_607", Launch::kWebLaunch, {Refused("3")}, {},
     State::kNotStarted, {kLogin, kLoginArgs, 0},
     State::kWebWithoutInput, kErrorLogin, {"SignOn"}, 1, 1},
    {"login_post_fails_leaves_zero", Launch::kWebLaunch, {PostFails()}, {},
     State::kNotStarted, {kLogin, kLoginArgs, 0}, State::kWebWithoutInput, 0, {"SignOn"}, 1, 1},
    {"login_without_session_id_leaves_zero", Launch::kWebLaunch, {Ok()}, {},
     State::kNotStarted, {kLogin, kLoginArgs, 0}, State::kWebWithoutInput, 0, {"SignOn"}, 1, 0},
    {"login_getparam_fails_607", Launch::kWebLaunch, {Ok("session_id=N-2\r\n"), PostFails()}, {},
     State::kNotStarted, {kLogin, kLoginArgs, 0},
     State::kWebWithoutInput, kErrorLogin, {"SignOn", "GetParam"}, 1, 1},
    {"login_replaces_running_session", Launch::kWebLaunch,
     {Ok(kInputReply), Ok("session_id=N-2\r\n"), Ok(kLoginInputReply)}, {kInit},
     State::kWebWithInput, {kLogin, kLoginArgs, 1},
     State::kWebWithInput, 0, {"SignOn", "GetParam"}, 0, 0},
    // A successful login starts a new server session: the code of a failed start goes.
    {"login_after_604_clears_the_code", Launch::kWebLaunch,
     {PostFails(), Ok("session_id=N-2\r\n"), Ok(kLoginInputReply)}, {{kInitialize, {}, 0}},
     State::kWebWithoutInput, {kLogin, kLoginArgs, 1},
     State::kWebWithInput, 0, {"SignOn", "GetParam"}, 0, 0},
    {"login_after_603_clears_the_code", Launch::kWebLaunchWithoutSid,
     {Ok("session_id=N-2\r\n"), Ok(kLoginInputReply)}, {{kInitialize, {}, 0}},
     State::kWebWithoutInput, {kLogin, kLoginArgs, 1},
     State::kWebWithInput, 0, {"SignOn", "GetParam"}, 0, 0},
    {"flush_after_login_that_mended_604_succeeds", Launch::kWebLaunch,
     {PostFails(), Ok("session_id=N-2\r\n"), Ok(kLoginInputReply), Ok(), Ok()},
     {{kInitialize, {}, 0}, {kLogin, kLoginArgs, 1}},
     State::kWebWithInput, {kFlush, {}, 1, kOutput, kInteractions},
     State::kWebWithInput, 0, {"PutParam", "PutInteractions"}, 0, 0, true, false},
    {"finish_after_login_that_mended_603_succeeds", Launch::kWebLaunchWithoutSid,
     {Ok("session_id=N-2\r\n"), Ok(kLoginInputReply), Ok()},
     {{kInitialize, {}, 0}, {kLogin, kLoginArgs, 1}},
     State::kWebWithInput, {kFinish, {}, 1, kOutput, nullptr},
     State::kNotStarted, 0, {"PutParam"}, 0, 0},
    {"login_with_602_is_lan", Launch::kWebLaunchWindowRefuses, {}, {},
     State::kNotStarted, {kLogin, kLoginArgs, 1},
     State::kLan, kErrorNoPresentationObject, {}, 1, 1},
};
// clang-format on

void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }

// The command of a request body, as the server reads it: "Command=X&...", or
// "command=X&..." under the standard-HACP profile.
std::string CommandOf(const std::string& body) {
  constexpr std::string_view kKey = "Command=";
  size_t at = body.find(kKey);
  if (at == std::string::npos) at = body.find("command=");
  if (at == std::string::npos) return "?";
  const size_t begin = at + kKey.size();
  return body.substr(begin, body.find_first_of("&\"", begin) - begin);
}

class SessionTest : public testing::Test {
 protected:
  SessionTest() {
    ResetSessionState();
    host_.DeclareFunctions(MessageTable());
    SessionForTests().current_script_object = host_.script_instance();
    SessionForTests().module_handle = &module_marker_;
  }
  ~SessionTest() override { ResetSessionState(); }

  void Prepare(Launch launch) {
    switch (launch) {
      case Launch::kLanLaunch:
        host_.SetLaunchUrl(kLanLaunch);
        break;
      case Launch::kWebLaunch:
        host_.SetLaunchUrl(kWebLaunch);
        break;
      case Launch::kWebLaunchHttps:
        host_.SetLaunchUrl("https://srv/a.htm?AICC_SID=S-1&AICC_URL=srv/cgi/lms.exe");
        break;
      case Launch::kWebLaunchCapitals:
        host_.SetLaunchUrl("HTTP://srv/a.htm?AICC_SID=S-1&AICC_URL=srv/cgi/lms.exe");
        break;
      case Launch::kWebLaunchWithoutSid:
        host_.SetLaunchUrl("http://srv/a.htm?AICC_URL=srv/cgi/lms.exe");
        break;
      case Launch::kWebLaunchLanOnly:
        host_.SetLaunchUrl(kWebLaunch);
        SessionForTests().lan_only = true;
        break;
      case Launch::kNoLaunchUrl:
        break;
      case Launch::kNoWindowHandle:
        host_.SetLaunchUrl(kLanLaunch);
        host_.Fail("GetVariable", "WindowHandle", 5);
        break;
      case Launch::kWindowRefuses:
        host_.SetLaunchUrl(kLanLaunch);
        host_.SetWindowAnswer(0);
        break;
      case Launch::kWebLaunchWindowRefuses:
        host_.SetLaunchUrl(kWebLaunch);
        host_.SetWindowAnswer(0);
        break;
      case Launch::kNoScriptObject:
        host_.SetLaunchUrl(kWebLaunch);
        SessionForTests().current_script_object = nullptr;
        break;
    }
  }

  void Queue(const std::vector<Reply>& replies) {
    for (const Reply& reply : replies) {
      if (reply.io_status == 0) {
        cmi_.QueueReply(reply.body);
      } else {
        cmi_.QueueFailure(reply.io_status, "no connection", reply.body);
      }
    }
  }

  // Runs one script call through Call and gives the integer it returned.
  std::optional<int32_t> Run(const Step& step) {
    PlaceDocument(SessionForTests().output_document, step.output);
    PlaceDocument(SessionForTests().interactions_document, step.interactions);
    hostsim::PreparedCall call(host_, step.index, step.args);
    EXPECT_EQ(Call(host_.script_instance(), call.record()), 0);
    return call.result_integer();
  }

  static void PlaceDocument(MemHandle& slot, const char* text) {
    if (text == nullptr) return;
    // A step may only fill an empty slot: replacing a document that should have been dropped would
    // hide the difference. After a flush the output is still held, so
    // second_flush_sends_output_only brings no new one. ASSERT leaves only this helper, and the
    // test goes on.
    ASSERT_EQ(slot, nullptr);
    slot = MemFromText(text);
  }

  std::vector<std::string> SentCommands() const {
    std::vector<std::string> commands;
    for (const auto& request : cmi_.requests()) commands.push_back(CommandOf(request.body));
    return commands;
  }

  // Separates the event from the calls before it. Window requests are not cleared but counted from
  // a mark, which WindowRequestsSince subtracts.
  void ClearRecords() {
    cmi_.ClearRequests();
    host_.ClearMessageBoxes();
    window_requests_before_ = host_.window_requests().size();
  }
  int WindowRequestsSince() const {
    return static_cast<int>(host_.window_requests().size() - window_requests_before_);
  }

  // Only the address matters: a static object gives a module handle that is not null and stays
  // valid from one test to the next.
  static inline int module_marker_ = 0;
  // Declared before the CMI server, which is built with it and so has to be destroyed first.
  hostsim::Host host_;
  // An optional, so that the memory test can replace the server and with it the queued replies.
  std::optional<hostsim::ScriptedCmi> cmi_holder_{std::in_place, host_};
  // Still refers to the server after reset and emplace, since the new one is built in the same
  // storage. Between the two calls it must not be used.
  hostsim::ScriptedCmi& cmi_ = *cmi_holder_;
  size_t window_requests_before_ = 0;
};

class SessionTransitionTest : public SessionTest,
                              public testing::WithParamInterface<TransitionCase> {};

TEST_P(SessionTransitionTest, ReachesStateWithCodeAndSends) {
  const TransitionCase& c = GetParam();
  Prepare(c.launch);
  Queue(c.replies);
  // A wrong result on the way stops the row, since the event would then start from the wrong
  // state.
  for (const Step& step : c.before) ASSERT_EQ(Run(step), step.result) << "call " << step.index;
  ASSERT_EQ(CurrentState(), c.from) << StateName(CurrentState());
  ClearRecords();

  // EXPECT from here on, so that one run shows every difference in result, state, code, commands
  // and documents.
  EXPECT_EQ(Run(c.event), c.event.result);

  EXPECT_EQ(CurrentState(), c.to) << StateName(CurrentState());
  // Read from the session directly, because asking through QVGetLastError would be one more script
  // call.
  EXPECT_EQ(Session().last_error, c.last_error);
  EXPECT_EQ(SentCommands(), c.sent);
  EXPECT_EQ(WindowRequestsSince(), c.window_requests);
  EXPECT_EQ(static_cast<int>(host_.message_boxes().size()), c.message_boxes);
  EXPECT_EQ(Session().output_document != nullptr, c.output_held);
  EXPECT_EQ(Session().interactions_document != nullptr, c.interactions_held);
}

INSTANTIATE_TEST_SUITE_P(All, SessionTransitionTest, testing::ValuesIn(kTransitions),
                         [](const auto& info) { return std::string(info.param.name); });

// Every allocation of a session function failing in turn: no crash, and neither a
// memory block nor a host value left behind once the session is gone.
struct SweepCase {
  const char* name;
  Launch launch;
  std::vector<Reply> replies;
  // Run with no allocation failing, to reach the state that the event needs.
  std::vector<Step> before;
  // Its result is compared only in the round where no allocation fails.
  Step event;
};

// With enough memory each event here succeeds, and the documents make it go through all its sends:
// the logout row posts PutParam, PutInteractions and LogOff.
const SweepCase kSweeps[] = {
    {"web_start", Launch::kWebLaunch, {Ok(kInputReply)}, {}, kInit},
    {"login",
     Launch::kWebLaunch,
     {Ok("session_id=N-2\r\n"), Ok(kLoginInputReply)},
     {},
     {kLogin, kLoginArgs, 1}},
    {"flush",
     Launch::kWebLaunch,
     {Ok(kInputReply), Ok(), Ok()},
     {kInit},
     {kFlush, {}, 1, kOutput, kInteractions}},
    {"logout",
     Launch::kWebLaunch,
     {Ok(kInputReply), Ok(), Ok(), Ok()},
     {kInit},
     {kLogout, {}, 1, kOutput, kInteractions}},
    {"finish",
     Launch::kWebLaunch,
     {Ok(kInputReply), Ok(), Ok()},
     {kInit},
     {kFinish, {}, 1, kOutput, kInteractions}},
    {"lan_start", Launch::kLanLaunch, {}, {}, kInit},
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class SessionMemoryTest : public SessionTest, public testing::WithParamInterface<SweepCase> {};

TEST_P(SessionMemoryTest, SurvivesEveryFailedAllocation) {
  const SweepCase& c = GetParam();
  const int64_t live_blocks = alloc_test::LiveBlocks();
  const int64_t live_values = host_.LiveValues();
  Prepare(c.launch);
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    ResetSessionState();
    SessionForTests().current_script_object = host_.script_instance();
    SessionForTests().module_handle = &module_marker_;
    cmi_holder_.reset();
    cmi_holder_.emplace(host_);
    Queue(c.replies);
    for (const Step& step : c.before) ASSERT_EQ(Run(step), step.result);
    PlaceDocument(SessionForTests().output_document, c.event.output);
    PlaceDocument(SessionForTests().interactions_document, c.event.interactions);

    alloc_test::Reset();
    alloc_test::FailAllocation(k);
    hostsim::PreparedCall call(host_, c.event.index, c.event.args);
    EXPECT_EQ(Call(host_.script_instance(), call.record()), 0);
    const int64_t made = alloc_test::AllocationCount();
    alloc_test::Reset();
    if (made < k) {
      EXPECT_EQ(call.result_integer(), c.event.result) << "with no allocation failing";
    }

    ResetSessionState();
    EXPECT_EQ(alloc_test::LiveBlocks(), live_blocks);
    if (made < k) break;
  }
  EXPECT_EQ(host_.LiveValues(), live_values);
}

INSTANTIATE_TEST_SUITE_P(All, SessionMemoryTest, testing::ValuesIn(kSweeps),
                         [](const auto& info) { return std::string(info.param.name); });

// The sends carry the documents whole: a second flush sends the same output again, and
// records that failed to go are sent with the next flush rather than dropped.
TEST_F(SessionTest, FlushResendsWholeOutputAndUnsentInteractions) {
  Prepare(Launch::kWebLaunch);
  Queue({Ok(kInputReply), Ok(), PostFails(), Ok(), Ok()});
  ASSERT_EQ(Run(kInit), 1);
  SessionForTests().output_document = MemFromText(kOutput);
  SessionForTests().interactions_document = MemFromText(kInteractions);
  ASSERT_EQ(Run({kFlush, {}, 0}), 0);
  ASSERT_EQ(Run({kFlush, {}, 0}), 0);  // LastError 606 from the first flush stays.

  const auto& requests = cmi_.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[1].body, requests[3].body);
  EXPECT_EQ(requests[1].body,
            "Command=PutParam&Version=2%2E0&Session_ID=S-1"
            "&AICC_Data=%5BCore%5D%0D%0AScore%3D80%0D%0A");
  EXPECT_EQ(requests[2].body, requests[4].body);
  EXPECT_EQ(CommandOf(requests[4].body), "PutInteractions");
  EXPECT_EQ(Session().interactions_document, nullptr);
}

// A Web lesson through the lesson functions: the first getter starts the session, a
// setter fills the output, QVLogout sends and drops it while the getters still answer
// from the input, and after QVFinish the next getter starts a new session with a new
// GetParam.
TEST_F(SessionTest, WebLessonAcrossLogoutAndFinish) {
  constexpr uint32_t kGetUserId = method::kQVGetUserID;
  constexpr uint32_t kGetScore = method::kQVGetScore;
  constexpr uint32_t kSetScore = method::kQVSetScore;
  Prepare(Launch::kWebLaunch);
  Queue({Ok(kInputReply), Ok(), Ok(), Ok("aicc_data=\r\n[Core]\r\nScore=55\r\n")});

  const auto user_id = [&] {
    hostsim::PreparedCall call(host_, kGetUserId, {});
    EXPECT_EQ(Call(host_.script_instance(), call.record()), 0);
    return call.result_text();
  };
  EXPECT_EQ(user_id(), "42");
  ASSERT_EQ(CurrentState(), State::kWebWithInput);
  Run({kSetScore, {int32_t{80}}, 0});
  ASSERT_EQ(Run({kLogout, {}, 1}), 1);
  EXPECT_EQ(Session().output_document, nullptr);
  EXPECT_EQ(user_id(), "42");
  EXPECT_EQ(MemString(Session().session_id), "S-1");
  EXPECT_EQ(MemString(Session().server_url), "http://srv/cgi/lms.exe");

  ASSERT_EQ(Run({kFinish, {}, 1}), 1);
  ASSERT_EQ(CurrentState(), State::kNotStarted);
  EXPECT_EQ(Run({kGetScore, {}, 55}), 55);

  const auto& requests = cmi_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].body,
            "Command=PutParam&Version=2%2E0&Session_ID=S-1&AICC_Data=%5BCore%5D%0D%0AScore%3D80");
  EXPECT_EQ(CommandOf(requests[2].body), "LogOff");
  EXPECT_EQ(requests[3].body, "Command=GetParam&Version=2%2E0&Session_ID=S-1");
  EXPECT_EQ(host_.window_requests().size(), 2u);
}

// QVLogin takes its server address as given and sends the sign-on there.
TEST_F(SessionTest, LoginUsesTheGivenServer) {
  Prepare(Launch::kWebLaunch);
  // The space in the session id tests the encoding: it leaves as a plus sign in the next request.
  Queue({Ok("session_id=N 2\r\n"), Ok(kLoginInputReply)});
  ASSERT_EQ(Run({kLogin, kLoginArgs, 1}), 1);
  const auto& requests = cmi_.requests();
  // Exactly two: QVLogin sets up only the host link beforehand, so no GetParam for the launch's
  // own session goes out first.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, "http://other/cgi/lms.exe");
  EXPECT_EQ(requests[0].body,
            "Command=SignOn&Version=2%2E0&Lesson_Id=L1&SignOn_Name=ann&SignOn_Password=pw");
  EXPECT_EQ(requests[1].body, "Command=GetParam&Version=2%2E0&Session_ID=N+2");
  EXPECT_EQ(MemString(Session().input_document), "\r\n[Core]\r\nStudent_ID=77\r\n");
  // A login fills the Web output path just as a start does.
  EXPECT_FALSE(Session().output_file_path.empty());
}

// A Web start fills the Web file paths; FinalSend empties them again.
TEST_F(SessionTest, WebStartFillsFilePathsAndFinishEmptiesThem) {
  Prepare(Launch::kWebLaunch);
  Queue({Ok(kInputReply)});
  ASSERT_EQ(Run(kInit), 1);
  // Only the end is compared, which leaves the directory open.
  EXPECT_TRUE(Session().output_file_path.ends_with("PARAM.CBT"));
  EXPECT_TRUE(Session().interactions_file_path.ends_with("ITEMS.VAR"));
  // No document was written, so QVFinish sends nothing and the single queued reply is enough.
  ASSERT_EQ(Run({kFinish, {}, 1}), 1);
  EXPECT_TRUE(Session().output_file_path.empty());
  EXPECT_TRUE(Session().interactions_file_path.empty());
}

// Every retried start shows the host-window message again, in the system's words.
TEST_F(SessionTest, EachRetriedStartShowsWindowHandleMessage) {
  Prepare(Launch::kNoWindowHandle);
  // The session is still not started after each failure, so the next call tries again, and the
  // result is 1 all the same.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Run(kInit), 1);
  ASSERT_EQ(host_.message_boxes().size(), 3u);
  for (const auto& box : host_.message_boxes()) {
    EXPECT_EQ(box.text, "Unable to get the Korimbo WindowHandle variable.\n\tKorimbo error: 5");
    EXPECT_EQ(box.caption, "Quorvane Message");
  }
  // Without a window handle the start ends before the presentation object is asked for.
  EXPECT_TRUE(host_.window_requests().empty());
}

// Creating a further script object keeps a running session but drops the unsent
// output and interactions and the file paths.
// A further script object drops the unsent documents but not the session: the Web
// paths come back at once, so the lesson's later writes still reach the output.
TEST_F(SessionTest, StartHookKeepsRunningSession) {
  Prepare(Launch::kWebLaunch);
  Queue({Ok(kInputReply), Ok()});
  ASSERT_EQ(Run(kInit), 1);
  const std::string web_output_path = Session().output_file_path;
  ASSERT_FALSE(web_output_path.empty());
  SessionForTests().output_document = MemFromText(kOutput);
  SessionForTests().interactions_document = MemFromText(kInteractions);
  int other_module = 0;
  SessionStartHook(&other_module);
  EXPECT_EQ(Session().module_handle, &other_module);
  EXPECT_EQ(Session().output_document, nullptr);
  EXPECT_EQ(Session().interactions_document, nullptr);
  EXPECT_EQ(Session().output_file_path, web_output_path);
  EXPECT_EQ(CurrentState(), State::kWebWithInput);
  EXPECT_NE(Session().session_id, nullptr);

  constexpr uint32_t kSetScore = method::kQVSetScore;
  Run({kSetScore, {Arg{80}}, 0});
  ASSERT_EQ(Run({kFlush, {}, 0}), 1);
  ASSERT_EQ(cmi_.requests().size(), 2u);
  EXPECT_EQ(cmi_.requests()[1].body,
            "Command=PutParam&Version=2%2E0&Session_ID=S-1&AICC_Data=%5BCore%5D%0D%0AScore%3D80");

  SessionForTests().output_file_path = "x";
  SessionStopHook();
  EXPECT_EQ(Session().output_file_path, web_output_path);
  EXPECT_EQ(CurrentState(), State::kWebWithInput);
}

// A Windows directory that cannot be had (longer than the longest path) is known at
// the one start: LastError 610, no start tried again, no window request more; a Web
// session stays without input (it could keep no write), and neither mode reports a
// flush or finish as done.
uint32_t NoWindowsDirectory(char* buffer, uint32_t size) {
  if (buffer != nullptr && size != 0) buffer[0] = '\0';
  return 0;
}

struct NoWindowsDirectoryCase {
  const char* name;
  Launch launch;
  State state;
};

const NoWindowsDirectoryCase kNoWindowsDirectoryCases[] = {
    {"lan", Launch::kLanLaunch, State::kLan},
    {"web", Launch::kWebLaunch, State::kWebWithoutInput},
};

class NoWindowsDirectoryTest : public SessionTest,
                               public testing::WithParamInterface<NoWindowsDirectoryCase> {};

TEST_P(NoWindowsDirectoryTest, OneStartThatSaysSo) {
  const NoWindowsDirectoryCase& c = GetParam();
  const platform::test::ScopedOverride no_directory(&platform::Operations::windows_directory,
                                                    NoWindowsDirectory);
  Prepare(c.launch);
  Queue({Ok(kInputReply)});
  constexpr uint32_t kGetUserId = method::kQVGetUserID;
  for (int i = 0; i < 3; ++i) Run({kGetUserId, {}, 0});
  EXPECT_EQ(CurrentState(), c.state) << StateName(CurrentState());
  EXPECT_EQ(Session().last_error, kErrorNoWindowsDirectory);
  EXPECT_EQ(host_.window_requests().size(), 1u);
  EXPECT_TRUE(cmi_.requests().empty());
  EXPECT_EQ(Run({kFlush, {}, 0}), 0);
  EXPECT_EQ(Run({kFinish, {}, 0}), 0);
}

INSTANTIATE_TEST_SUITE_P(All, NoWindowsDirectoryTest, testing::ValuesIn(kNoWindowsDirectoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// In Lan mode the hooks empty the paths that QVReadComplete remembered.
TEST_F(SessionTest, HooksEmptyLanPaths) {
  SessionForTests().output_file_path = "RESULT.INI";
  SessionForTests().interactions_file_path = "ITEMS.CSV";
  SessionStopHook();
  EXPECT_TRUE(Session().output_file_path.empty());
  EXPECT_TRUE(Session().interactions_file_path.empty());
  SessionForTests().output_file_path = "RESULT.INI";
  int module = 0;
  SessionStartHook(&module);
  EXPECT_TRUE(Session().output_file_path.empty());
}

// The server profile that WIN.INI names, as the platform reads it for this test.
std::string g_profile_entry;

uint32_t ProfileEntry(const char* section, const char* key, const char* default_value, char* buffer,
                      uint32_t size) {
  const std::string value =
      std::string(section) == kServerProfileSection && std::string(key) == kServerProfileKey
          ? g_profile_entry
          : std::string(default_value);
  const size_t n = std::min<size_t>(value.size(), size - 1);
  value.copy(buffer, n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

// Each start takes the profile that WIN.INI names then: under the standard-HACP one
// QVLogout closes with ExitAU and QVFinish sends nothing more; the next session, after
// the entry is gone, speaks the default form again.
TEST_F(SessionTest, ServerProfileIsTakenAtEachStart) {
  platform::test::ScopedOverride entry(&platform::Operations::windows_profile_read, ProfileEntry);
  g_profile_entry = kStandardHacpProfileName;
  Prepare(Launch::kWebLaunch);
  const std::string no_version = "error=0\r\nerror_text=Successful\r\n";
  Queue({{no_version + kInputReply, 0}, {no_version, 0}, {no_version, 0}, Ok(kInputReply), Ok()});

  ASSERT_EQ(Run(kInit), 1);
  ASSERT_EQ(Run({kLogout, {}, 1, kOutput}), 1);
  g_profile_entry.clear();
  ASSERT_EQ(Run({kFinish, {}, 1}), 1);
  ASSERT_EQ(Session().host_window, 0u);
  ASSERT_EQ(Run(kInit), 1) << "a new start";
  ASSERT_EQ(Run({kLogout, {}, 1}), 1);

  const auto& requests = cmi_.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].body, "command=GetParam&version=2%2E0&session_id=S-1");
  EXPECT_EQ(requests[1].body,
            "command=PutParam&version=2%2E0&session_id=S-1&aicc_data=%5BCore%5D%0D%0AScore%3D80%"
            "0D%0A");
  EXPECT_EQ(requests[2].body, "command=ExitAU&version=2%2E0&session_id=S-1");
  EXPECT_EQ(requests[3].body, "Command=GetParam&Version=2%2E0&Session_ID=S-1");
  EXPECT_EQ(requests[4].body, "Command=LogOff&Version=2%2E0&Session_ID=S-1");
  EXPECT_EQ(Session().last_error, 0);
}

// The LastError codes of the 60x table and their messages under either profile: each
// row leads a session from a Web launch to a failure that the default profile reports,
// and is run under both profiles, which give the same result, code, messages and sends.
// (A reply without a version pair, which the standard-HACP profile takes, is not here.)
struct ProfileCodeCase {
  const char* name;
  std::vector<Reply> replies;
  std::vector<Step> before;
  Step event;
  int32_t last_error;
  // The commands that the event sent, and the texts of its message boxes.
  std::vector<std::string> sent;
  std::vector<std::string> messages;
};

const std::string kNotFoundInOk =
    "AICC Data name-value pair was not found.\nPostURL result:\n\n" + Ok().body;
constexpr char kNotHacpReply[] = "<html>Server Error</html>\r\n";
constexpr char kMissingErrorInNotHacp[] =
    "Invalid AICC data format detected; missing Error name-value pair.\n"
    "HTTP POST Method result:\n<html>Server Error</html>\r\n";
constexpr char kRefused3[] = "User request failed.\n\tError: 3";
constexpr char kPostFailed[] =
    "Korimbo PostURL() failed.  \n\tIOStatus: 12029 \n\tIOMessage: no connection";
const std::vector<Step> kLoggedOut = {kInit, {kLogout, {}, 1}};

// clang-format off
const ProfileCodeCase kProfileCodes[] = {
    // name, server replies, calls before, event, LastError, commands sent, messages
    {"start_input_without_aicc_data_604", {Ok()}, {},
     {kInitialize, {}, 0}, kErrorNoInput, {"GetParam"}, {kNotFoundInOk}},
    {"start_reply_without_error_pair_604", {{kNotHacpReply, 0}}, {},
     {kInitialize, {}, 0}, kErrorNoInput, {"GetParam"}, {kMissingErrorInNotHacp}},
    {"start_input_refused_604", {Refused("3")}, {},
     {kInitialize, {}, 0}, kErrorNoInput, {"GetParam"}, {kRefused3}},
    {"start_other_version_604", {{"error=0\r\nversion=3.0\r\naicc_data=[Core]\r\n", 0}}, {},
     {kInitialize, {}, 0}, kErrorNoInput, {"GetParam"},
     {"Incompatible version detected.\n\tVersion Received: 3.0\n\tVersion Expected: 2.0"}},
    {"flush_put_param_post_fails_605", {Ok(kInputReply), PostFails(), Ok()}, {kInit},
     {kFlush, {}, 0, kOutput, kInteractions}, kErrorPutParam, {"PutParam", "PutInteractions"},
     {kPostFailed}},
    {"flush_interactions_reply_without_error_pair_606", {Ok(kInputReply), {kNotHacpReply, 0}},
     {kInit}, {kFlush, {}, 0, nullptr, kInteractions}, kErrorPutInteractions,
     {"PutInteractions"}, {kMissingErrorInNotHacp}},
    {"login_refused_607", {Refused("3")}, {},
     {kLogin, kLoginArgs, 0}, kErrorLogin, {"SignOn"}, {kRefused3}},
    {"login_input_without_aicc_data_607", {Ok("session_id=N-2\r\n"), Ok()}, {},
     {kLogin, kLoginArgs, 0}, kErrorLogin, {"SignOn", "GetParam"}, {kNotFoundInOk}},
    // After an accepted LogOff, or ExitAU under the profile, a write is lost: nothing is
    // sent, and the session function says so.
    {"flush_after_logout_608", {Ok(kInputReply), Ok()}, kLoggedOut,
     {kFlush, {}, 0, kOutput, nullptr}, kErrorWriteFailed, {}, {}},
    {"logout_after_logout_608", {Ok(kInputReply), Ok()}, kLoggedOut,
     {kLogout, {}, 0, nullptr, kInteractions}, kErrorWriteFailed, {}, {}},
    {"finish_after_logout_608", {Ok(kInputReply), Ok()}, kLoggedOut,
     {kFinish, {}, 0, kOutput, kInteractions}, kErrorWriteFailed, {}, {}},
};
// clang-format on

void PrintTo(const ProfileCodeCase& c, std::ostream* os) { *os << c.name; }

class ProfileCodeTest : public SessionTest,
                        public testing::WithParamInterface<std::tuple<ProfileCodeCase, bool>> {};

TEST_P(ProfileCodeTest, SameCodeAndMessagesInBothProfiles) {
  const auto& [c, standard] = GetParam();
  platform::test::ScopedOverride entry(&platform::Operations::windows_profile_read, ProfileEntry);
  g_profile_entry = standard ? kStandardHacpProfileName : "";
  Prepare(Launch::kWebLaunch);
  Queue(c.replies);
  for (const Step& step : c.before) ASSERT_EQ(Run(step), step.result) << "call " << step.index;
  // A QVLogout before closed the server session with the profile's own command, once.
  const std::vector<std::string> sent_before = SentCommands();
  const bool logged_out = std::any_of(c.before.begin(), c.before.end(),
                                      [](const Step& step) { return step.index == kLogout; });
  EXPECT_EQ(std::count(sent_before.begin(), sent_before.end(), standard ? "ExitAU" : "LogOff"),
            logged_out ? 1 : 0);
  EXPECT_EQ(std::count(sent_before.begin(), sent_before.end(), standard ? "LogOff" : "ExitAU"), 0);
  ClearRecords();

  EXPECT_EQ(Run(c.event), c.event.result);

  EXPECT_EQ(Session().last_error, c.last_error);
  EXPECT_EQ(SentCommands(), c.sent);
  std::vector<std::string> messages;
  for (const auto& box : host_.message_boxes()) messages.push_back(box.text);
  EXPECT_EQ(messages, c.messages);
  g_profile_entry.clear();
}

INSTANTIATE_TEST_SUITE_P(All, ProfileCodeTest,
                         testing::Combine(testing::ValuesIn(kProfileCodes), testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_standard_hacp" : "_default");
                         });

}  // namespace
}  // namespace qv
