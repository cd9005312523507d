// What host and plug-in name in common: the application-information items, the host
// variables the plug-in reads and sets, and the attribute-store entry under which the
// plug-in registers its message table.
#pragma once

#include <cstdint>

namespace qv {

// Items of GetAppInfo.
inline constexpr int32_t kAppInfoKind = 1;
inline constexpr int32_t kAppInfoProduct = 5;
inline constexpr int32_t kAppInfoVersion = 6;

// Host variables.
inline constexpr char kWindowHandleVariable[] = "WindowHandle";  // the host window's handle
inline constexpr char kNetLocationVariable[] = "NetLocation";    // the lesson's folder URL
inline constexpr char kFileNameVariable[] = "FileName";          // the lesson's file name
inline constexpr char kIoStatusVariable[] = "IOStatus";          // set by PostURL, 0 on success
inline constexpr char kIoMessageVariable[] = "IOMessage";        // set by PostURL

// The host expression through which the plug-in posts: PostURL("url"SEP arg), formed
// from kPostUrlExpression with the function's name, the url, SEP and arg.
inline constexpr char kPostUrlFunction[] = "PostURL";
inline constexpr char kPostUrlExpression[] = "%s(\"%s\"%s%s)";

// The attribute-store entry that carries the message table: a NUL-terminated text
// (size 0) of kind 9 under "msgTable".
inline constexpr int32_t kMessageTableKind = 9;
inline constexpr int32_t kMessageTableSize = 0;
inline constexpr char kMessageTableKey[] = "msgTable";

}  // namespace qv
