/*
 * Writes each log line to the spdlog console, unless that is switched off, and then passes it to
 * the installed sinks in the order they were added. One Sinks object holds the list, the next id
 * and the console switch, and LogCapture is a sink that lives as long as its object.
 */
#include "platform/log.h"

#include <spdlog/spdlog.h>

#include <map>

namespace plat {
namespace {
struct Sinks {
  std::map<int, std::function<void(LogLevel, std::string_view)>> list;
  int next = 1;
  bool console = true;
};
Sinks& sinks() {
  // Built on first use, so logging also works from another file's static initializer.
  static Sinks s;
  return s;
}
void emit(LogLevel level, std::string_view text) {
  Sinks& s = sinks();
  if (s.console) {
    if (level == LogLevel::error)
      spdlog::error("{}", text);
    else
      spdlog::info("{}", text);
  }
  for (auto& [id, sink] : s.list) sink(level, text);
}
}  // namespace

void log_info(std::string_view text) { emit(LogLevel::info, text); }
void log_error(std::string_view text) { emit(LogLevel::error, text); }

int add_log_sink(std::function<void(LogLevel, std::string_view)> sink) {
  Sinks& s = sinks();
  s.list.emplace(s.next, std::move(sink));
  // Ids count up from 1 and are not reused after a removal.
  return s.next++;
}
void remove_log_sink(int id) { sinks().list.erase(id); }
void set_log_console(bool on) { sinks().console = on; }

LogCapture::LogCapture()
    : id_(add_log_sink([this](LogLevel l, std::string_view t) {
        lines_.push_back({l, std::string(t)});
      })) {}
LogCapture::~LogCapture() { remove_log_sink(id_); }

bool LogCapture::contains(std::string_view text, LogLevel level) const {
  for (const Line& l : lines_)
    if (l.level == level && l.text.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace plat
