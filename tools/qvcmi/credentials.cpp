/*
 * Hashes and checks passwords and draws session ids, all after the one-time libsodium setup.
 * VerifyPassword runs one verification whether or not it was given a usable hash, falling back on
 * a decoy hash made by HashPassword at the first check. A process-wide semaphore bounds how many
 * verifications, with their memory, run together.
 */
#include "qvcmi/credentials.h"

#include <sodium.h>

#include <array>
#include <semaphore>

namespace qv::cmi {
namespace {

constexpr std::ptrdiff_t kMaxConcurrentChecks = 4;
constexpr char kDecoyPassword[] = "qvcmi decoy password";

std::counting_semaphore<kMaxConcurrentChecks>& CheckSlots() {
  static std::counting_semaphore<kMaxConcurrentChecks> slots(kMaxConcurrentChecks);
  return slots;
}

// Made once and then shared; it is empty when hashing failed, which VerifyPassword answers with
// false.
const std::string& DecoyHash() {
  static const std::string hash = HashPassword(kDecoyPassword).value_or(std::string());
  return hash;
}

class CheckSlot {
 public:
  CheckSlot() { CheckSlots().acquire(); }
  ~CheckSlot() { CheckSlots().release(); }
  CheckSlot(const CheckSlot&) = delete;
  CheckSlot& operator=(const CheckSlot&) = delete;
};

}  // namespace

bool InitCredentials() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> HashPassword(std::string_view password) {
  if (!InitCredentials() || password.empty() || password.size() > kMaxPasswordLength) {
    return std::nullopt;
  }
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (crypto_pwhash_str(out.data(), password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return std::nullopt;
  }
  return std::string(out.data());
}

bool VerifyPassword(const std::string* hash, std::string_view password) {
  if (!InitCredentials()) return false;
  const std::string& decoy = DecoyHash();
  // Input that can never match, such as an empty password, is swapped for the decoy pair instead
  // of returning early.
  bool real = hash != nullptr && !password.empty() && password.size() <= kMaxPasswordLength &&
              hash->size() < crypto_pwhash_STRBYTES;
  const std::string& checked = real ? *hash : decoy;
  if (checked.empty() || checked.size() >= crypto_pwhash_STRBYTES) return false;
  std::array<char, crypto_pwhash_STRBYTES> stored{};
  // The size test above leaves at least one zero byte of the array after the copied hash, which
  // ends the C string.
  checked.copy(stored.data(), checked.size());
  std::string_view tried = real ? password : std::string_view(kDecoyPassword);
  bool match;
  {
    // Waits for a free slot; the enclosing block gives it back as soon as the verification ends.
    CheckSlot slot;
    match = crypto_pwhash_str_verify(stored.data(), tried.data(), tried.size()) == 0;
  }
  // The decoy password does match the decoy hash, so match alone would accept a caller without a
  // hash.
  return real && match;
}

std::string NewSessionId() {
  InitCredentials();
  std::array<unsigned char, kSessionIdBytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, kSessionIdBytes * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data());
}

}  // namespace qv::cmi
