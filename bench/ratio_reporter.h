// Console output as usual, with each benchmark's time per iteration kept, so that main() can
// print the ratio lines the goals are stated in.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.iterations > 0 && !r.error_occurred) time_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  // Names carry their options ("BM_EngineStep/listeners:0/min_time:1.000"): found by prefix; 0
  // when none ran.
  double find(const std::string& prefix) const {
    for (const auto& [name, t] : time_)
      if (name.rfind(prefix, 0) == 0) return t;
    return 0;
  }

 private:
  std::map<std::string, double> time_;
};

}  // namespace bench
