// The AICC file set: PARAM.CMI in the Windows directory, and the output and
// interactions files that it names (in Web mode, PARAM.CBT and ITEMS.VAR in the Windows
// directory, which select the session's documents). Handles returned are the caller's.
#pragma once

#include <string>
#include <string_view>

#include "store/cmi_store.h"
#include "store/ini_text.h"
#include "store/mem_handle.h"
#include "store/session_state.h"

namespace qv {

inline constexpr const char* kParamFileName = "PARAM.CMI";
inline constexpr const char* kWebOutputFileName = "PARAM.CBT";
inline constexpr const char* kWebInteractionsFileName = "ITEMS.VAR";
// The keys of PARAM.CMI that name the output file ([Core]) and the interactions journal
// ([Evaluation]); keys are compared without case.
inline constexpr char kOutputFileKey[] = "Output_file";
inline constexpr char kInteractionsFileKey[] = "Interactions_File";
// The size of the block WindowsDirectory returns, and the room asked of the platform.
inline constexpr uint32_t kWindowsDirectoryBlockSize = 256;
inline constexpr uint32_t kWindowsDirectoryRequestSize = 255;

// A 256-byte block holding the Windows directory, or for a longer directory a block of
// its own length (the empty string when the platform cannot give it whole); null when
// memory fails.
MemHandle WindowsDirectory();

// Whether the platform gives the Windows directory (true also when memory fails, which
// says nothing of it). A directory longer than the longest path cannot be had.
bool WindowsDirectoryKnown();

// The full path of `file_name` in the Windows directory; null when memory fails or the
// Windows directory cannot be had.
MemHandle WindowsPath(const char* file_name);

// One value of the AICC input: Output_file and Interactions_File come from the path
// buffers while those are set, whatever the section; everything else from PARAM.CMI
// (in Web mode, the input document). The empty string when there is none; null when
// memory fails.
MemHandle CmiGetValue(const char* section, const char* key);

// Several values of the AICC input, each as CmiGetValue gives it, into `values`; those
// read from PARAM.CMI come from one reading of it (in LAN mode).
void CmiGetValues(const ProfileKey* keys, size_t count, UniqueMem* values);

// Fills the empty path buffers with the Web-mode paths of PARAM.CBT and ITEMS.VAR.
// False when a buffer is still empty afterwards (no memory for the path).
bool SetWebFilePaths();

// The path that the Lan-mode file operations use for `file`: a bare name (no directory
// part) lies in the Windows directory, where the platform's profile functions look for
// it, so that value and section writes of one name reach one file. Empty when a bare
// name's directory cannot be had.
std::string LanFilePath(const char* file);

// The name to give the platform's profile functions for `file`, in Lan mode: `file`
// itself, except that on Windows a name with a drive letter ("C:RESULT.INI") is given as
// the full path that LanFilePath gives, so that values and sections reach one file.
// The result points into `storage` or is `file`.
const char* LanProfileName(const char* file, std::string& storage);

// Removes PARAM.CMI from the Windows directory; whether that succeeds is not looked at.
void DeleteParamFile();

// The path buffers that answer Output_file and Interactions_File once set (their
// setters are the session state's). A path is held whole, whatever its length.
std::string_view OutputFilePath();
std::string_view InteractionsFilePath();

}  // namespace qv
