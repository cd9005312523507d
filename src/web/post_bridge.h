// The POST through the host: the plug-in has no network code, so a POST is a PostURL
// expression that the host evaluates, its value the server's reply, and the host
// variables IOStatus and IOMessage its outcome. Also reads and sets host variables as
// texts. Failures are shown to the user here; no LastError is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/abi.h"
#include "store/mem_handle.h"
#include "store/mode.h"

namespace qv {

inline constexpr char kPutParamVariable[] = "QVInternalAICCPData";
inline constexpr char kPutInteractionsVariable[] = "QVInternalAICCIData";
// The list separator read for each POST: at most 9 characters and the NUL.
inline constexpr uint32_t kListSeparatorSize = 10;

// A new handle with the value's text; null when memory cannot be had.
MemHandle ValueToText(HostValue* value);
int32_t ValueToInteger(HostValue* value);

// The variable's text, or null after a message.
MemHandle ReadHostVariable(const char* name);
// Makes a host value of `text` and assigns it to the variable; false after a message.
bool AssignHostVariable(MemHandle text, const char* name);

// Sends a POST through the sender of the session's mode; Web's sends it to ServerUrl:
// `argument` follows the list separator in the PostURL call, either a complete string
// literal or the bare name of a variable that holds the body. The reply, or null when nothing was
// sent or the POST failed.
MemHandle PostThroughHost(std::string_view argument);
// The senders of the two modes: Lan's refuses with "The lesson is not running via
// HTTP.", Web's posts to ServerUrl through the host's PostURL.
extern const SessionSender kLanSender;
extern const SessionSender kWebSender;
// True when the last PostURL succeeded (IOStatus 0); otherwise false after a message.
bool CheckPostStatus();

}  // namespace qv
