// libqvdesktop: the stand-in for the window system on POSIX. Host and plug-in live in
// one process and share this one library: a host registers window procedures (and gets
// a handle for each) and a message-box handler; a message sent to a handle calls its
// procedure at once and returns its answer. With no handler, a message box is written
// to standard error with its caption and icon.
#pragma once

#include <cstdint>

extern "C" {

using QvWindowProc = intptr_t (*)(void* context, uint32_t message, uintptr_t wparam,
                                  intptr_t lparam);
using QvMessageBoxHandler = void (*)(void* context, const char* text, const char* caption,
                                     uint32_t icon);

// A new window for `proc`; the handle is never 0.
uint32_t QvDesktopRegisterWindow(QvWindowProc proc, void* context);
void QvDesktopUnregisterWindow(uint32_t window);
// Calls the window's procedure and returns its answer; 0 for an unknown window.
intptr_t QvDesktopSendMessage(uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Null restores the standard-error output.
void QvDesktopSetMessageBoxHandler(QvMessageBoxHandler handler, void* context);
void QvDesktopMessageBox(const char* text, const char* caption, uint32_t icon);

// The name of a message box's icon: "none" (0), "stop", "question", "exclamation",
// "information"; null for any other value.
const char* QvDesktopIconName(uint32_t icon);

}  // extern "C"
