#include "qvhost/host_setup.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "host/names.h"
#include "platform/platform.h"
#include "qvhost/curl_post.h"
#include "store/server_profile.h"

namespace qv::qvhost {

namespace fs = std::filesystem;

// A bare name: the profile functions look for it in the Windows directory.
constexpr char kWindowsProfileName[] = "WIN.INI";

std::unique_ptr<hostsim::Host> SetUpHost(const RunOptions& options, std::string* error) {
  if (options.windir) {
    std::error_code ec;
    if (!fs::is_directory(*options.windir, ec)) {
      *error = "--windir " + *options.windir + ": not a directory";
      return nullptr;
    }
    const std::string windir = fs::absolute(*options.windir, ec).lexically_normal().string();
#if defined(_WIN32)
    // Windows gives every program the one Windows directory of the system, which no
    // program can move for itself: the option may only name that directory.
    char system_windir[kMaxPath] = {};
    if (qv::platform::WindowsDirectory(system_windir, sizeof system_windir) == 0 ||
        !fs::equivalent(windir, system_windir, ec)) {
      *error = "--windir " + *options.windir +
               ": on Windows the plug-in always uses the Windows directory " + system_windir +
               "; put PARAM.CMI there";
      return nullptr;
    }
#else
    // The plug-in and the host read the Windows directory from the environment.
    setenv("WINDIR", windir.c_str(), 1);
#endif
  }
  // The plug-in reads it at each session start, as it does on a deployed system.
  if (options.server_profile &&
      !qv::platform::PrivateProfileWrite(qv::kServerProfileSection, qv::kServerProfileKey,
                                         options.server_profile->c_str(), kWindowsProfileName)) {
    *error = "--server-profile: cannot write " + std::string(kWindowsProfileName) +
             " in the Windows directory";
    return nullptr;
  }
  auto host = std::make_unique<hostsim::Host>();
  const double timeout = options.timeout_seconds;
  host->SetPostHandler([timeout](const std::string& url, const std::string& body) {
    return HttpPost(url, body, timeout);
  });
  const std::pair<int, const AppInfoChoice*> app_info[] = {
      {qv::kAppInfoKind, &options.app_kind},
      {qv::kAppInfoProduct, &options.app_product},
      {qv::kAppInfoVersion, &options.app_version}};
  for (const auto& [item, choice] : app_info) {
    if (choice->has_value()) host->SetAppInfo(item, **choice);
  }
  host->SetWindowAnswer(static_cast<intptr_t>(options.window_answer));
  host->SetAutoEraseAnswer(static_cast<intptr_t>(options.auto_erase_answer));
  for (const FaultSpec& fault : options.faults) {
    host->Fail(fault.op, fault.name, fault.status, fault.count);
  }
  return host;
}

void SetLaunchVariables(hostsim::Host& host, const RunOptions& options) {
  if (options.launch) {
    host.SetLaunchUrl(*options.launch);
    return;
  }
  std::error_code ec;
  const fs::path lesson = fs::absolute(options.lesson, ec).lexically_normal();
  std::string folder = lesson.parent_path().string();
  // Only a root folder already ends in '/', so "/demo/a.txt" gives "/demo/" and "/a.txt" gives "/"
  // rather than "//".
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  host.SetVariableText(qv::kNetLocationVariable, folder);
  host.SetVariableText(qv::kFileNameVariable, lesson.filename().string());
}

}  // namespace qv::qvhost
