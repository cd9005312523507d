// Passwords and session ids, from libsodium.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::cmi {

inline constexpr size_t kMaxPasswordLength = 1024;
inline constexpr size_t kSessionIdBytes = 16;

// Initialises libsodium once; false when it cannot run. The functions below call it.
bool InitCredentials();

// A salted hash from crypto_pwhash_str with the interactive limits, or nullopt when
// the password is empty, longer than kMaxPasswordLength, or hashing fails.
std::optional<std::string> HashPassword(std::string_view password);

// True when the password matches the hash. A null hash (a student without a password,
// or no student at all) never matches but costs the same time as a real check, so a
// caller cannot tell an unknown name from a wrong password by the time it takes. At
// most a few checks run at once, each taking tens of MiB.
bool VerifyPassword(const std::string* hash, std::string_view password);

// kSessionIdBytes random bytes as lower-case hexadecimal.
std::string NewSessionId();

}  // namespace qv::cmi
