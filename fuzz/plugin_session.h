// The plug-in as the fuzz targets drive it: loaded once per process into hostsim
// through its exports, registered, and called by function name. Every input runs in a
// script object of its own that ends with QVFinish, so that no session outlives it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/calls.h"
#include "hostsim/hostsim.h"
#include "hostsim/plugin.h"

namespace fuzz {

class PluginSession {
 public:
  // The process's one plug-in; ends the process when it cannot be loaded.
  static PluginSession& Get() {
    static PluginSession* session = new PluginSession();  // lives to the process's end
    return *session;
  }

  hostsim::Host& host() { return host_; }

  // Method index of a function of the message table (0 for an unknown name).
  uint32_t Index(const std::string& name) const {
    auto found = indexes_.find(name);
    return found == indexes_.end() ? 0 : found->second;
  }
  uint32_t function_count() const { return function_count_; }

  void Open() {
    object_ = plugin_->OpenScriptObject();
    if (object_.script == nullptr) std::abort();
  }
  // Ends the session with QVFinish and destroys the script object; every value the
  // plug-in made must have been released by then.
  void Close() {
    Call(Index("QVFinish"), {});
    plugin_->CloseScriptObject(object_);
    host_.ClearMessageBoxes();
    host_.ClearEvents();
    if (host_.BadReleases() != 0 || host_.BadFrees() != 0) std::abort();
  }

  // One script call; a call must answer 0 for every known method index.
  void Call(uint32_t index, const std::vector<hostsim::Arg>& args) {
    hostsim::PreparedCall call(host_, index, args);
    if (hostsim::Plugin::Call(object_.script, call.record()) != 0) std::abort();
  }
  void Call(const std::string& name, const std::vector<hostsim::Arg>& args) {
    const uint32_t index = Index(name);
    if (index == 0) std::abort();  // a name the message table does not hold
    Call(index, args);
  }

 private:
  PluginSession() {
    std::string error;
    plugin_ = hostsim::Plugin::Load(host_, QV_PLUGIN_PATH, &error);
    if (plugin_ == nullptr || plugin_->Register() != 0) std::abort();
    const std::optional<std::string> table = plugin_->MessageTable();
    if (!table) std::abort();
    // Line n after the first names method index n: "* NAME ...".
    uint32_t line_number = 0;
    for (size_t at = 0; at < table->size(); ++line_number) {
      size_t end = table->find('\n', at);
      if (end == std::string::npos) end = table->size();
      const std::string line = table->substr(at, end - at);
      if (line_number >= 1 && line.size() > 2 && line.compare(0, 2, "* ") == 0) {
        const size_t name_end = line.find_first_of(" (\r", 2);
        indexes_[line.substr(2, name_end - 2)] = line_number - 1;
        function_count_ = line_number - 1;
      }
      at = end + 1;
    }
    if (Index("QVFinish") == 0) std::abort();
  }

  hostsim::Host host_;
  std::unique_ptr<hostsim::Plugin> plugin_;
  hostsim::Plugin::ScriptObject object_{};
  std::map<std::string, uint32_t> indexes_;
  uint32_t function_count_ = 0;
};

}  // namespace fuzz
