// Where qvhost looks for the plug-in when --plugin names none.
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "qvhost/host_setup.h"
#include "qvhost/runner.h"

#if !defined(_WIN32)
#include <dlfcn.h>

#include "platform/posix/desktop/desktop.h"
#endif

namespace qv::qvhost {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr char kPluginFileName[] = "QVInt.x32";
#else
constexpr char kPluginFileName[] = "libqvint.so";
#endif

#if !defined(_WIN32)
// Without /proc (a chroot, say) qvhost cannot learn its own path. The desktop library
// that the dynamic linker loaded for it can: an installed plug-in lies beside it.
std::string PluginBesideDesktopLibrary() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&QvDesktopMessageBox), &info) == 0 ||
      info.dli_fname == nullptr || info.dli_fname[0] != '/') {
    return kPluginFileName;
  }
  std::error_code ec;
  const fs::path beside = fs::path(info.dli_fname).parent_path() / kPluginFileName;
  return fs::exists(beside, ec) ? beside.string() : kPluginFileName;
}
#endif

}  // namespace

std::string DefaultPluginPath() {
  std::error_code ec;
#if defined(_WIN32)
  char program[kMaxPath] = {};
  if (qv::platform::ModuleFilePath(nullptr, program, sizeof program) == 0) return kPluginFileName;
  const fs::path self(program);
#else
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return PluginBesideDesktopLibrary();
#endif
  const fs::path beside = self.parent_path() / kPluginFileName;
#ifdef QVHOST_INSTALLED_PLUGIN_DIR
  // An installed qvhost: the plug-in lies in the library directory of the same tree.
  if (!fs::exists(beside, ec)) {
    const fs::path installed =
        (self.parent_path() / QVHOST_INSTALLED_PLUGIN_DIR / kPluginFileName).lexically_normal();
    if (fs::exists(installed, ec)) return installed.string();
  }
#endif
  return beside.string();
}

}  // namespace qv::qvhost
