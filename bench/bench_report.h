// A console reporter that also keeps each benchmark's CPU time per item, so
// that a program can print the ratio of two benchmarks measured in it.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class PerItemReporter : public benchmark::ConsoleReporter {
  public:
    // CPU seconds per item of the benchmark with this name: the median of
    // the repetitions when there are any, else the single run.
    double secondsPerItem(const std::string& name) const {
        auto median = medians_.find(name);
        if (median != medians_.end()) return median->second;
        auto single = singles_.find(name);
        return single != singles_.end() ? single->second : 0.0;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            auto items = run.counters.find("items_per_second");
            if (items == run.counters.end() || items->second.value <= 0) continue;
            // items_per_second is a rate over CPU time.
            double perItem = 1.0 / items->second.value;
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") medians_[name] = perItem;
            } else {
                singles_[name] = perItem;
            }
        }
    }

  private:
    std::map<std::string, double> medians_, singles_;
};
