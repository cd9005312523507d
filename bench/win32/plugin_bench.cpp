// The Wine side of the plug-in's benchmarks: loads QVInt.x32 as the host does, starts a
// session through a small host of its own (values, variables, a message-only host
// window, and for a Web session a PostURL that answers at once), and times in this one
// process
//   lan: a lookup of PARAM.CMI through the plug-in (QVGetUserID, the key in the first
//        line; QVGetCustomField of the last objective's score, the key in the last line)
//        and GetPrivateProfileStringA of the same key, on the files of growth_bench; the
//        LAN journal: N calls of QVAddInteraction, for two N;
//   web: the Web journal (N calls of QVAddInteraction, sent and so emptied by QVFlush
//        outside the timing), for two N;
//   web-fields N: N calls of QVSetCustomField of new keys in a session of their own (the
//        document of a session only grows, so each run starts from an empty one).
// The plug-in keeps one session per process, so each mode is a run of its own.
//
//   plugin_bench QVInt.x32 DIR lan|web|web-fields N
//                                          DIR holds param-SIZE.cmi and param-SIZE.key
// Prints "plugin lookup SIZE first|last MICROSECONDS", "gpps lookup SIZE first|last
// MICROSECONDS", "plugin lan journal N SECONDS", "plugin web journal N SECONDS" and
// "plugin web custom fields N SECONDS" lines.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "host/abi.h"
#include "script/method_index.h"

namespace {

constexpr int kLookupSize = 1048576;
constexpr int kJournalRuns[] = {4000, 8000};
constexpr int kWebRuns[] = {10000, 20000};
constexpr int kJournalRepetitions = 5;
// The Web runs are short, and more of them make the least time steadier.
constexpr int kWebRepetitions = 9;
constexpr double kMinSeconds = 0.3;
constexpr uint32_t kMethodGetUserId = qv::method::kQVGetUserID;
constexpr uint32_t kMethodGetCustomField = qv::method::kQVGetCustomField;
constexpr uint32_t kMethodAddInteraction = qv::method::kQVAddInteraction;
constexpr uint32_t kMethodSetCustomField = qv::method::kQVSetCustomField;
constexpr uint32_t kMethodFlush = qv::method::kQVFlush;
constexpr uint32_t kCreatePresentationObject = 0x6000;
constexpr uint32_t kStringTag = 0x5354;
constexpr uint32_t kIntegerTag = 0x494E;
constexpr DWORD kValueBufferSize = 65535;

template <typename F>
void* Slot(F function) {
  return reinterpret_cast<void*>(function);
}

// Values: an integer, or a text held in a table (word[1] its index).
std::vector<std::string> g_texts;
std::vector<uint32_t> g_free_texts;

qv::HostValue TextValue(const std::string& text) {
  uint32_t index;
  if (!g_free_texts.empty()) {
    index = g_free_texts.back();
    g_free_texts.pop_back();
    g_texts[index] = text;
  } else {
    index = static_cast<uint32_t>(g_texts.size());
    g_texts.push_back(text);
  }
  return qv::HostValue{{kStringTag, index}};
}

std::string TextOf(const qv::HostValue* value) {
  if (value->word[0] == kStringTag) return g_texts[value->word[1]];
  return std::to_string(static_cast<int32_t>(value->word[1]));
}

int32_t QV_CALL ReleaseValue(qv::HostValueInterface*, qv::HostValue* value) {
  if (value->word[0] == kStringTag) g_free_texts.push_back(value->word[1]);
  value->word[0] = 0;
  return 0;
}
int32_t QV_CALL GetValueInteger(qv::HostValueInterface*, qv::HostValue* value, int32_t* out) {
  *out = value->word[0] == kIntegerTag ? static_cast<int32_t>(value->word[1])
                                       : std::atoi(TextOf(value).c_str());
  return 0;
}
int32_t QV_CALL GetValueTextLength(qv::HostValueInterface*, qv::HostValue* value, uint32_t* out) {
  *out = static_cast<uint32_t>(TextOf(value).size());
  return 0;
}
int32_t QV_CALL GetValueText(qv::HostValueInterface*, qv::HostValue* value, char* buffer,
                             uint32_t capacity) {
  const std::string text = TextOf(value);
  if (capacity == 0) return 1;
  const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return 0;
}
int32_t QV_CALL IntegerToValue(qv::HostValueInterface*, int32_t n, qv::HostValue* out) {
  *out = qv::HostValue{{kIntegerTag, static_cast<uint32_t>(n)}};
  return 0;
}
int32_t QV_CALL StringToValue(qv::HostValueInterface*, const char* text, qv::HostValue* out) {
  *out = TextValue(text);
  return 0;
}
int32_t QV_CALL AnyQuery(void*, const qv::Guid*, void** out) {
  *out = nullptr;
  return qv::kStatusNoInterface;
}
uint32_t QV_CALL AnyCount(void*) { return 1; }

qv::HostValueOps MakeValueOps() {
  qv::HostValueOps ops{};
  ops.reserved0 = Slot(AnyQuery);
  ops.reserved1 = Slot(AnyCount);
  ops.reserved2 = Slot(AnyCount);
  ops.ReleaseValue = ReleaseValue;
  ops.GetValueInteger = GetValueInteger;
  ops.GetValueTextLength = GetValueTextLength;
  ops.GetValueText = GetValueText;
  ops.IntegerToValue = IntegerToValue;
  ops.StringToValue = StringToValue;
  return ops;
}
const qv::HostValueOps kValueOps = MakeValueOps();
qv::HostValueInterface g_values = {&kValueOps};

HWND g_window = nullptr;
bool g_web = false;

// A Web lesson is launched from an http address that names the session and the server.
int32_t QV_CALL GetVariable(qv::HostVariablesInterface*, const char* name, int32_t,
                            qv::HostValue* out) {
  const std::string variable = name;
  if (variable == "WindowHandle") {
    *out =
        qv::HostValue{{kIntegerTag, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_window))}};
  } else if (variable == "NetLocation") {
    *out = TextValue(g_web ? "http://127.0.0.1/lessons/" : "C:\\Lessons\\");
  } else if (variable == "FileName") {
    *out = TextValue(g_web ? "web.html?AICC_SID=S1&AICC_URL=http://127.0.0.1/cgi" : "bench.kbo");
  } else if (variable == "IOStatus") {
    *out = qv::HostValue{{kIntegerTag, 0}};
  } else {
    *out = TextValue("");
  }
  return 0;
}
// The body of the last PutParam (the plug-in hands it over in a variable), kept only when
// asked for, outside the timing.
bool g_keep_put_param = false;
std::string g_put_param;

int32_t QV_CALL SetVariable(qv::HostVariablesInterface*, const char* name, int32_t, int32_t,
                            qv::HostValue* value) {
  if (g_keep_put_param && std::strcmp(name, "QVInternalAICCPData") == 0) {
    g_put_param = TextOf(value);
  }
  return 0;
}
// PostURL: every command succeeds; GetParam gives the student of the LAN files.
int32_t QV_CALL EvalExpression(qv::HostVariablesInterface*, const char* expression,
                               qv::HostValue* out, int32_t, uint32_t*, uint32_t*) {
  if (!g_web) {
    *out = TextValue("");
    return 1;  // no POSTs: the session is a LAN one
  }
  std::string reply = "error=0\r\nerror_text=Successful\r\nversion=2.0\r\n";
  if (std::strstr(expression, "Command=GetParam") != nullptr) {
    reply +=
        "aicc_data=\r\n[Core]\r\nStudent_ID=S7\r\nStudent_Name=Lee, Ann\r\n"
        "[Evaluation]\r\nCourse_ID=C101\r\n";
  }
  *out = TextValue(reply);
  return 0;
}
qv::HostVariablesOps MakeVariablesOps() {
  qv::HostVariablesOps ops{};
  ops.reserved0 = Slot(AnyQuery);
  ops.reserved1 = Slot(AnyCount);
  ops.reserved2 = Slot(AnyCount);
  ops.EvalExpression = EvalExpression;
  ops.GetVariable = GetVariable;
  ops.SetVariable = SetVariable;
  return ops;
}
const qv::HostVariablesOps kVariablesOps = MakeVariablesOps();
qv::HostVariablesInterface g_variables = {&kVariablesOps};

int32_t QV_CALL GetAppInfo(qv::HostAppInfoInterface*, int32_t item, char* buffer, int32_t size) {
  const char* text = item == 1 ? "KorimboApp" : item == 5 ? "Korimbo" : item == 6 ? "4.0.3" : "";
  std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
  return 0;
}
const qv::HostAppInfoOps kAppInfoOps = {Slot(AnyQuery), Slot(AnyCount), Slot(AnyCount), GetAppInfo};
qv::HostAppInfoInterface g_app_info = {&kAppInfoOps};

const qv::HostUnknownOps kHeldOps = {
    reinterpret_cast<int32_t(QV_CALL*)(qv::HostUnknown*, const qv::Guid*, void**)>(AnyQuery),
    reinterpret_cast<uint32_t(QV_CALL*)(qv::HostUnknown*)>(AnyCount),
    reinterpret_cast<uint32_t(QV_CALL*)(qv::HostUnknown*)>(AnyCount)};
qv::HostUnknown g_held = {&kHeldOps};

int32_t QV_CALL GetVariablesInterface(qv::HostVariablesProvider*, void** out) {
  *out = &g_variables;
  return 0;
}
const qv::HostVariablesProviderOps kProviderOps = {
    reinterpret_cast<int32_t(QV_CALL*)(qv::HostVariablesProvider*, const qv::Guid*, void**)>(
        AnyQuery),
    reinterpret_cast<uint32_t(QV_CALL*)(qv::HostVariablesProvider*)>(AnyCount),
    reinterpret_cast<uint32_t(QV_CALL*)(qv::HostVariablesProvider*)>(AnyCount),
    GetVariablesInterface};
qv::HostVariablesProvider g_provider = {&kProviderOps};

int32_t QV_CALL QueryService(qv::HostServiceProvider*, const qv::Guid* iid, void** out) {
  *out = nullptr;
  if (qv::SameGuid(*iid, qv::kAppInfoInterfaceId)) *out = &g_app_info;
  if (qv::SameGuid(*iid, qv::kValueInterfaceId)) *out = &g_values;
  if (qv::SameGuid(*iid, qv::kHeldInterfaceId)) *out = &g_held;
  if (qv::SameGuid(*iid, qv::kVariablesProviderId)) *out = &g_provider;
  return *out != nullptr ? 0 : qv::kStatusNoInterface;
}
uint32_t QV_CALL ServicesCount(qv::HostServiceProvider*) { return 1; }
const qv::HostServiceProviderOps kServicesOps = {QueryService, ServicesCount, ServicesCount};
qv::HostServiceProvider g_services = {&kServicesOps};

void* QV_CALL Allocate(qv::HostAllocator*, uint32_t size) { return std::calloc(1, size); }
void QV_CALL Free(qv::HostAllocator*, void* block) { std::free(block); }
int32_t QV_CALL NoQuery(qv::HostAllocator*, const qv::Guid*, void**) { return 1; }
uint32_t QV_CALL NoCount(qv::HostAllocator*) { return 1; }
const qv::HostAllocatorOps kAllocatorOps = {NoQuery, NoCount, NoCount, Allocate, Free};
qv::HostAllocator g_allocator = {&kAllocatorOps};

int32_t QV_CALL InstanceQuery(qv::HostUnknown*, const qv::Guid*, void** out) {
  *out = nullptr;
  return qv::kStatusNoInterface;
}
uint32_t QV_CALL InstanceCount(qv::HostUnknown*) { return 1; }
const qv::HostUnknownOps kInstanceOps = {InstanceQuery, InstanceCount, InstanceCount};

// The host window: it agrees to make the presentation object.
LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kCreatePresentationObject) return 1;
  if (message >= 0x6000 && message <= 0x60FF) return 0;
  return DefWindowProcA(window, message, wparam, lparam);
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER rate;
  QueryPerformanceFrequency(&rate);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(rate.QuadPart);
}

using GetClassFormFn = int32_t(QV_CALL*)(const qv::Guid*, uint32_t*, qv::CreateRoutine*,
                                         qv::DestroyRoutine*);
using GetInterfaceFn = int32_t(QV_CALL*)(qv::InstanceHeader*, const qv::Guid*, const qv::Guid*,
                                         void**);

// A script object of the plug-in and its Call.
struct Script {
  qv::ScriptInstance instance{};
  qv::InterfaceObject* object = nullptr;
  const qv::ScriptOps* ops = nullptr;

  // Calls a function with text arguments; its text result (empty for none).
  std::string Call(uint32_t method, const std::vector<std::string>& arguments) {
    std::vector<qv::HostValue> values;
    for (const std::string& text : arguments) values.push_back(TextValue(text));
    qv::CallRecord record{};
    record.method_index = method;
    record.arguments = values.empty() ? nullptr : values.data();
    ops->Call(object, &record);
    for (qv::HostValue& value : values) ReleaseValue(&g_values, &value);
    std::string result;
    if (record.result.word[0] == kStringTag) {
      result = TextOf(&record.result);
      ReleaseValue(&g_values, &record.result);
    }
    return result;
  }
};

// Microseconds per call of `lookup`, over as many calls as fill kMinSeconds.
template <typename Lookup>
double TimePerCall(Lookup lookup) {
  LARGE_INTEGER start;
  LARGE_INTEGER now;
  long count = 0;
  QueryPerformanceCounter(&start);
  do {
    lookup();
    ++count;
    QueryPerformanceCounter(&now);
  } while (Seconds(start, now) < kMinSeconds);
  return Seconds(start, now) * 1e6 / static_cast<double>(count);
}

std::string ReadText(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

}  // namespace

// The least time of `repetitions` runs of `calls` calls of `call`, for each entry
// of `runs`, the runs taken in turns; `before` comes before each run, outside the timing.
// Every other repetition takes the runs in the opposite order, so that no run always
// comes after the same one (and finds the heap or the disk as that one left them).
template <size_t N, typename Call, typename Before>
void TimeRuns(const char* what, const int (&runs)[N], int repetitions, Call call, Before before) {
  double best[N] = {};
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    for (size_t turn = 0; turn < N; ++turn) {
      const size_t run = repetition % 2 == 0 ? turn : N - 1 - turn;
      before();
      LARGE_INTEGER start;
      LARGE_INTEGER end;
      QueryPerformanceCounter(&start);
      for (int n = 0; n < runs[run]; ++n) call(repetition, run, n);
      QueryPerformanceCounter(&end);
      const double seconds = Seconds(start, end);
      if (repetition == 0 || seconds < best[run]) best[run] = seconds;
    }
  }
  for (size_t run = 0; run < N; ++run) std::printf("%s %d %.6f\n", what, runs[run], best[run]);
}

const std::vector<std::string> kRecord = {"12/05/98", "10:15:00", "Q1", "OBJ1", "C",
                                          "a",        "b",        "W",  "1",    "00:00:05"};

int RunLan(Script& script, const std::string& windows, const std::string& dir) {
  const std::string param = windows + "\\PARAM.CMI";
  const std::string journal = windows + "\\ITEMS.DAT";
  const std::string base = dir + "\\param-" + std::to_string(kLookupSize);
  const std::string last_key = ReadText(base + ".key");
  if (script.Call(kMethodGetUserId, {}) != "S7") {
    std::printf("the LAN session did not start\n");
    return 1;
  }
  if (script.Call(kMethodGetCustomField, {"Objectives_Status", last_key}) != "90") {
    std::printf("the last key was not found\n");
    return 1;
  }
  static char buffer[kValueBufferSize];
  const std::string size_text = std::to_string(kLookupSize);
  std::printf("plugin lookup %s first %.3f\n", size_text.c_str(),
              TimePerCall([&] { script.Call(kMethodGetUserId, {}); }));
  std::printf("gpps lookup %s first %.3f\n", size_text.c_str(), TimePerCall([&] {
                GetPrivateProfileStringA("Core", "Student_ID", "", buffer, kValueBufferSize,
                                         param.c_str());
              }));
  std::printf("plugin lookup %s last %.3f\n", size_text.c_str(), TimePerCall([&] {
                script.Call(kMethodGetCustomField, {"Objectives_Status", last_key});
              }));
  std::printf("gpps lookup %s last %.3f\n", size_text.c_str(), TimePerCall([&] {
                GetPrivateProfileStringA("Objectives_Status", last_key.c_str(), "", buffer,
                                         kValueBufferSize, param.c_str());
              }));

  // The journal beside a small PARAM.CMI, each run from no journal.
  CopyFileA((dir + "\\param-4096.cmi").c_str(), param.c_str(), FALSE);
  TimeRuns(
      "plugin lan journal", kJournalRuns, kJournalRepetitions,
      [&](int, size_t, int) { script.Call(kMethodAddInteraction, kRecord); },
      [&] { DeleteFileA(journal.c_str()); });
  // The last run was of the longest journal (an odd number of repetitions ends in the
  // forward order): every record of it must be there.
  static_assert(kJournalRepetitions % 2 == 1);
  const std::string written = ReadText(journal);
  size_t lines = 0;
  for (const char c : written) lines += c == '\n' ? 1 : 0;
  if (lines != static_cast<size_t>(kJournalRuns[1]) + 1) {
    std::printf("the journal holds %u lines\n", static_cast<unsigned>(lines));
    return 1;
  }
  return 0;
}

int RunWeb(Script& script) {
  if (script.Call(kMethodGetUserId, {}) != "S7") {
    std::printf("the Web session did not start\n");
    return 1;
  }
  // QVFlush sends the journal, which then starts again from nothing.
  TimeRuns(
      "plugin web journal", kWebRuns, kWebRepetitions,
      [&](int, size_t, int) { script.Call(kMethodAddInteraction, kRecord); },
      [&] { script.Call(kMethodFlush, {}); });
  return 0;
}

int RunWebFields(Script& script, int fields) {
  if (script.Call(kMethodGetUserId, {}) != "S7") {
    std::printf("the Web session did not start\n");
    return 1;
  }
  LARGE_INTEGER start;
  LARGE_INTEGER end;
  QueryPerformanceCounter(&start);
  for (int n = 0; n < fields; ++n) {
    script.Call(kMethodSetCustomField, {"Bench", "field_" + std::to_string(n), "value"});
  }
  QueryPerformanceCounter(&end);
  std::printf("plugin web custom fields %d %.6f\n", fields, Seconds(start, end));
  // The fields go to the server with the output: the last one set must be in it.
  g_keep_put_param = true;
  script.Call(kMethodFlush, {});
  const std::string last = "field_" + std::to_string(fields - 1);
  if (g_put_param.find(last + "%3Dvalue") == std::string::npos &&
      g_put_param.find(last + "=value") == std::string::npos) {
    std::printf("the last custom field was not sent\n");
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  const bool fields_mode = argc == 5 && std::strcmp(argv[3], "web-fields") == 0;
  const int fields = fields_mode ? std::atoi(argv[4]) : 0;
  if (!(argc == 4 && (std::strcmp(argv[3], "lan") == 0 || std::strcmp(argv[3], "web") == 0)) &&
      !(fields_mode && fields > 0)) {
    std::printf("usage: plugin_bench QVInt.x32 DIR lan|web|web-fields N\n");
    return 2;
  }
  g_web = fields_mode || std::strcmp(argv[3], "web") == 0;
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  const std::string param = std::string(windows) + "\\PARAM.CMI";
  const std::string base = std::string(argv[2]) + "\\param-" + std::to_string(kLookupSize);
  // A Web session reads no PARAM.CMI; one left by a LAN run would not be looked at.
  if (g_web) {
    DeleteFileA(param.c_str());
  } else if (!CopyFileA((base + ".cmi").c_str(), param.c_str(), FALSE)) {
    std::printf("cannot copy PARAM.CMI\n");
    return 1;
  }

  WNDCLASSA window_class{};
  window_class.lpfnWndProc = HostWindowProc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = "QvBenchHost";
  RegisterClassA(&window_class);
  g_window = CreateWindowExA(0, "QvBenchHost", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             window_class.hInstance, nullptr);
  if (g_window == nullptr) {
    std::printf("no host window\n");
    return 1;
  }

  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) {
    std::printf("cannot load %s\n", argv[1]);
    return 1;
  }
  const auto get_class_form = reinterpret_cast<GetClassFormFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassForm")));
  const auto get_interface = reinterpret_cast<GetInterfaceFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetInterface")));
  uint32_t size = 0;
  qv::CreateRoutine create = nullptr;
  qv::DestroyRoutine destroy = nullptr;
  if (get_class_form == nullptr || get_interface == nullptr ||
      get_class_form(&qv::kScriptClassId, &size, &create, &destroy) != 0) {
    std::printf("no script class\n");
    return 1;
  }
  Script script;
  script.instance.header.ops = &kInstanceOps;
  script.instance.header.services = &g_services;
  script.instance.header.allocator = &g_allocator;
  void* out = nullptr;
  if (create(&script.instance.header) != 0 ||
      get_interface(&script.instance.header, &qv::kScriptClassId, &qv::kScriptInterfaceId, &out) !=
          0) {
    std::printf("no script object\n");
    return 1;
  }
  script.object = static_cast<qv::InterfaceObject*>(out);
  script.ops = static_cast<const qv::ScriptOps*>(script.object->ops);

  const int result = fields_mode ? RunWebFields(script, fields)
                     : g_web     ? RunWeb(script)
                                 : RunLan(script, windows, argv[2]);
  script.ops->Release(script.object);
  destroy(&script.instance.header);
  FreeLibrary(module);
  return result;
}
