// The host window and the message boxes on Windows: the window system that host and
// plug-in share in one process is the real one there. hostsim makes a message-only
// window (it needs no display) whose procedure answers the plug-in's messages, and
// watches for message boxes on its own thread with a CBT hook, which reads the box's
// text and icon and ends it with OK, so that no box ever waits for a user.
#pragma once

#include <cstdint>

namespace hostsim::win32 {

using WindowProcedure = intptr_t (*)(void* context, uint32_t message, uintptr_t wparam,
                                     intptr_t lparam);
using MessageBoxWatcher = void (*)(void* context, const char* text, const char* caption,
                                   uint32_t icon);

// A message-only window whose messages go to `procedure`; its handle as the 32-bit
// number that the host variable WindowHandle carries, 0 when it cannot be made.
uint32_t OpenHostWindow(WindowProcedure procedure, void* context);
void CloseHostWindow(uint32_t window);

// Every message box shown on this thread from now on goes to `watcher` (with its
// icon as the MB_ICON... bits) and is closed with OK; null stops watching.
void WatchMessageBoxes(MessageBoxWatcher watcher, void* context);

// The name of an icon as the transcript writes it: "none", "stop", "question",
// "exclamation", "information"; null for any other value.
const char* IconName(uint32_t icon);

}  // namespace hostsim::win32
