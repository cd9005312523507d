// The temporary files that a replace leaves when its process dies in mid-write, on
// Windows: each write of the platform removes those beside the file it writes.
#pragma once

#include <string>

namespace qv::platform {

// Removes the temporary files in `directory` that processes no longer alive left there.
void RemoveStaleTemps(const std::string& directory);

// The same for the folder of `file` as the profile functions find it: the Windows
// directory for a bare name.
void RemoveStaleTempsBeside(const char* file);

}  // namespace qv::platform
