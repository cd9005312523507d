// The Wine side of the PARAM.CMI lookup benchmark and of the LAN value writes, timed in
// this process, so that scripts/bench can set the POSIX plug-in against them:
// GetPrivateProfileStringA on the files that growth_bench makes (the key in the first and
// in the last line), and WritePrivateProfileStringA of one custom field in the output
// files of growth_bench (N fields), each write followed by a flush of the file to disk,
// making the same writes as BM_LanCustomField.
//
//   profile_bench DIR     DIR holds param-4096.cmi, param-65536.cmi, ..., fields-N.ini
// Prints one line per case: "lookup SIZE first|last MICROSECONDS" and
// "write fields N MICROSECONDS".
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kSizes[] = {4096, 65536, 1048576};
// The same numbers of fields as growth_bench's BM_LanCustomField.
constexpr int kFieldCounts[] = {250, 1000, 4000, 8000};
constexpr double kMinSeconds = 0.3;
constexpr DWORD kValueBufferSize = 65535;

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& rate) {
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(rate.QuadPart);
}

// Microseconds per lookup, over as many lookups as fill kMinSeconds.
double TimeLookups(const std::string& file, const char* section, const char* key) {
  static char buffer[kValueBufferSize];
  LARGE_INTEGER rate;
  LARGE_INTEGER start;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&rate);
  long count = 0;
  QueryPerformanceCounter(&start);
  do {
    GetPrivateProfileStringA(section, key, "", buffer, kValueBufferSize, file.c_str());
    ++count;
    QueryPerformanceCounter(&now);
  } while (Seconds(start, now, rate) < kMinSeconds);
  if (buffer[0] == '\0') std::printf("missing %s %s\n", section, key);
  return Seconds(start, now, rate) * 1e6 / static_cast<double>(count);
}

// Microseconds per write of one existing field of `file` (`fields` of them) with a flush
// of the file after each, over as many writes as fill kMinSeconds. The k-th write sets
// field k % fields to a value it does not hold, as growth_bench does.
double TimeFieldWrites(const std::string& file, int fields) {
  LARGE_INTEGER rate;
  LARGE_INTEGER start;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&rate);
  long count = 0;
  QueryPerformanceCounter(&start);
  do {
    const std::string field = "field_" + std::to_string(count % fields);
    const char* value = (count / fields) % 2 == 0 ? "value 1" : "value 2";
    if (!WritePrivateProfileStringA("Core_Vendor", field.c_str(), value, file.c_str())) {
      std::printf("failed write %s\n", field.c_str());
      return 0;
    }
    HANDLE handle = CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) {
      std::printf("failed flush %s\n", file.c_str());
      return 0;
    }
    CloseHandle(handle);
    ++count;
    QueryPerformanceCounter(&now);
  } while (Seconds(start, now, rate) < kMinSeconds);
  return Seconds(start, now, rate) * 1e6 / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: profile_bench DIR\n");
    return 2;
  }
  for (const int size : kSizes) {
    const std::string base = std::string(argv[1]) + "\\param-" + std::to_string(size);
    char last_key[256] = {};
    FILE* key_file = std::fopen((base + ".key").c_str(), "rb");
    if (key_file == nullptr) return 1;
    const size_t got = std::fread(last_key, 1, sizeof last_key - 1, key_file);
    std::fclose(key_file);
    last_key[got] = '\0';
    const std::string file = base + ".cmi";
    // The first call reads the file: the timing starts after it.
    TimeLookups(file, "Core", "Student_ID");
    std::printf("lookup %d first %.3f\n", size, TimeLookups(file, "Core", "Student_ID"));
    std::printf("lookup %d last %.3f\n", size, TimeLookups(file, "Objectives_Status", last_key));
  }
  for (const int fields : kFieldCounts) {
    const std::string file = std::string(argv[1]) + "\\fields-" + std::to_string(fields) + ".ini";
    std::printf("write fields %d %.3f\n", fields, TimeFieldWrites(file, fields));
  }
  return 0;
}
