// Log lines at info and error level. Every line also goes to the installed sinks (tests read them).
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class LogLevel { info, error };

void log_info(std::string_view text);
void log_error(std::string_view text);

// Receives every line logged while it is installed; returns an id for remove_log_sink.
int add_log_sink(std::function<void(LogLevel, std::string_view)> sink);
void remove_log_sink(int id);

// Silences the console copy (tests that provoke many errors); sinks still receive every line.
void set_log_console(bool on);

// Collects lines for as long as it lives (a test helper that is also handy in tools).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  struct Line {
    LogLevel level;
    std::string text;
  };
  const std::vector<Line>& lines() const { return lines_; }
  // True when some line at this level contains the text.
  bool contains(std::string_view text, LogLevel level = LogLevel::info) const;
  bool contains_error(std::string_view text) const { return contains(text, LogLevel::error); }

 private:
  int id_;
  std::vector<Line> lines_;
};

}  // namespace plat
