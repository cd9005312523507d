// Fuzzes the LAN profile functions on raw bytes: any file content is read, then one
// key is set. Nothing may crash, the value set reads back, and every other key that
// the file held reads as before. The same content is also read from a long file in
// which it stands across the end of the first part that a read looks at before it
// decides to read on: every key must read there as a read of the whole file gives it.
// Each key reads alike by every scan of a section's lines that the CPU supports, from a
// text in memory of exactly its size.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "scratch_dir.h"

namespace {

constexpr uint32_t kBufferSize = 65536;
constexpr size_t kMaxKeys = 16;
constexpr char kKey[] = "FuzzKey";
constexpr char kValue[] = "fuzz value";

const std::string& FilePath() {
  static const std::string path = [] {
    const std::string dir = qv::fuzz::MakeScratchDir("qv-lan-profile-fuzz");
    if (dir.empty()) std::abort();
    return dir + "/RESULT.INI";
  }();
  return path;
}

std::string ReadFrom(const std::string& file, const std::string& section, const std::string& key) {
  std::string buffer(kBufferSize, '\0');
  const uint32_t length = qv::platform::PrivateProfileRead(
      section.c_str(), key.c_str(), "<missing>", buffer.data(), kBufferSize, file.c_str());
  buffer.resize(length);
  return buffer;
}

std::string Read(const std::string& section, const std::string& key) {
  return ReadFrom(FilePath(), section, key);
}

// The part of a long file that a profile read looks at first.
constexpr size_t kFirstPart = 64 * 1024;

const std::string& LongFilePath() {
  static const std::string path =
      std::filesystem::path(FilePath()).replace_filename("LONG.INI").string();
  return path;
}

// A read that never stops at the first part.
bool ReadWhole(const char* path, std::string& out, const qv::platform::ReadCheck* /*check*/) {
  return qv::platform::SystemOperations().file_read_all(path, out, nullptr);
}

// A comment line, then `content` with its middle at the end of the first part, then
// enough comment lines that the file is longer than that part.
void CheckAcrossFirstPart(std::string_view content,
                          const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string text = ";" + std::string(kFirstPart - content.size() / 2 - 3, '.') + "\r\n";
  text += content;
  text += "\r\n";
  while (text.size() <= kFirstPart + 64) text += "; padding\r\n";
  {
    std::ofstream file(LongFilePath(), std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  for (const auto& [section, key] : keys) {
    const std::string part_first = ReadFrom(LongFilePath(), section, key);
    std::string whole;
    {
      const qv::platform::test::ScopedOverride read_whole(&qv::platform::Operations::file_read_all,
                                                          ReadWhole);
      whole = ReadFrom(LongFilePath(), section, key);
    }
    if (part_first != whole) {
      std::fprintf(stderr, "[%s] %s reads \"%s\", the whole file gives \"%s\"\n", section.c_str(),
                   key.c_str(), part_first.c_str(), whole.c_str());
      std::abort();
    }
  }
}

// The text of the last read in memory of exactly its size, so that a scan that reads
// past the end of the text is reported by the sanitizer.
std::unique_ptr<char[]> g_exact_text;

bool ExactSizeReadAll(const char* path, std::string& out, const qv::platform::ReadCheck* check) {
  if (!qv::platform::SystemOperations().file_read_all(path, out, nullptr)) return false;
  if (check == nullptr || check->text == nullptr) return true;
  g_exact_text = std::make_unique<char[]>(out.size());
  std::copy(out.begin(), out.end(), g_exact_text.get());
  *check->text = std::string_view(g_exact_text.get(), out.size());
  return true;
}

// Every scan that a lookup may search a section's lines by gives what the scalar scan
// gives, for each key of the file and for each with its last byte changed (which the
// widest scan leaves to the closer look).
void CheckEveryScan(const std::vector<std::pair<std::string, std::string>>& keys) {
  using qv::platform::test::ProfileScan;
  using qv::platform::test::ScopedProfileScan;
  const qv::platform::test::ScopedOverride exact(&qv::platform::Operations::file_read_all,
                                                 ExactSizeReadAll);
  for (const auto& [section, key] : keys) {
    std::string near_key = key;
    near_key.back() = static_cast<char>(near_key.back() ^ 1);
    for (const std::string& asked : {key, near_key}) {
      std::string scalar;
      {
        const ScopedProfileScan scan(ProfileScan::kScalar);
        scalar = Read(section, asked);
      }
      for (const ProfileScan level :
           {ProfileScan::kSse2, ProfileScan::kAvx2, ProfileScan::kAvx512}) {
        if (!qv::platform::test::ProfileScanSupported(level)) continue;
        const ScopedProfileScan scan(level);
        const std::string vector = Read(section, asked);
        if (vector != scalar) {
          std::fprintf(stderr, "[%s] %s reads \"%s\" by the %s scan, \"%s\" by the scalar one\n",
                       section.c_str(), asked.c_str(), vector.c_str(),
                       qv::platform::test::ProfileScanName(level), scalar.c_str());
          std::abort();
        }
      }
    }
  }
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The blanks that the profile functions trim: 0x09 to 0x0D, 0x20 and 0x1A.
bool IsBlank(char c) { return (c >= '\t' && c <= '\r') || c == ' ' || c == '\x1a'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The (section, key) names that lines of the text hold, as plain texts without NUL.
// Lines end at CR, LF or both; a header's name runs to the last ']' of its line.
std::vector<std::pair<std::string, std::string>> KeysOf(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> keys;
  std::string section;
  while (!text.empty() && keys.size() < kMaxKeys) {
    const size_t end = std::min(text.find_first_of("\r\n"), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.find('\0') != std::string_view::npos) continue;
    const std::string_view trimmed = Trim(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      const size_t close = trimmed.rfind(']');
      if (close != std::string_view::npos) {
        section = std::string(Trim(trimmed.substr(1, close - 1)));
        continue;
      }
    }
    const size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos || section.empty()) continue;
    const std::string key(Trim(trimmed.substr(0, equals)));
    if (!key.empty() && key.front() != ';' && key.front() != '[') keys.emplace_back(section, key);
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream file(FilePath(), std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  const std::vector<std::pair<std::string, std::string>> keys = KeysOf(content);
  // The key is set in the file's first section when it has one, so that edits inside
  // existing text are tried too.
  const std::string section = keys.empty() ? "FuzzSection" : keys.front().first;

  std::vector<std::string> before;
  for (const auto& [key_section, key] : keys) before.push_back(Read(key_section, key));
  CheckEveryScan(keys);
  if (content.size() < kFirstPart) CheckAcrossFirstPart(content, keys);

  if (!qv::platform::PrivateProfileWrite(section.c_str(), kKey, kValue, FilePath().c_str())) {
    return 0;
  }
  if (Read(section, kKey) != kValue) std::abort();
  for (size_t i = 0; i < keys.size(); ++i) {
    const bool same_entry =
        Lower(keys[i].first) == Lower(section) && Lower(keys[i].second) == Lower(kKey);
    if (same_entry) continue;
    const std::string after = Read(keys[i].first, keys[i].second);
    if (after != before[i]) {
      std::fprintf(stderr, "[%s] %s was \"%s\", reads \"%s\" after [%s] %s was set\n",
                   keys[i].first.c_str(), keys[i].second.c_str(), before[i].c_str(), after.c_str(),
                   section.c_str(), kKey);
      std::abort();
    }
  }
  return 0;
}
