// The Wine side of the PARAM.CMI lookup benchmark: GetPrivateProfileStringA on the
// files that growth_bench makes (the key in the first and in the last line), timed in
// this process, so that scripts/bench can set the POSIX read against it.
//
//   profile_bench DIR     DIR holds param-4096.cmi, param-65536.cmi, ...
// Prints one line per case: "lookup SIZE first|last MICROSECONDS".
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kSizes[] = {4096, 65536, 1048576};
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
  return 0;
}
