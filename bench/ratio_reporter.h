// A console reporter that, after the run, sets each benchmark of ours beside
// the same benchmark of a reference implementation and prints the ratios.
//
// Pairing is by name: a benchmark named "Family/quendo/Size" is compared with
// every "Family/<other>/Size", e.g. "Base64Encode/quendo/1MiB" with
// "Base64Encode/openssl/1MiB". The ratio is ours over theirs for throughput
// (bytes_per_second, else items_per_second) and theirs over ours for time
// per iteration, so above 1 means we are faster.
//
// With repetitions (run interleaved, see bench_main.cpp) each side's figure
// is its median, the ratio is that of the medians, and the range is that of
// the ratios of the same round of both. A counter named peak_MiB is set
// side by side too (its median), and so is the CPU time per iteration of the
// thread that ran the benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchsupport {

inline constexpr const char* ourImplementation = "quendo";

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter();
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

  private:
    // One repetition's figures.
    struct Measure {
        double bytesPerSecond = 0;
        double itemsPerSecond = 0;
        double secondsPerIteration = 0;
        double peakMiB = -1;
        // The measuring thread's CPU time per iteration.
        double cpuSecondsPerIteration = 0;
    };
    struct Entry {
        std::string implementation;
        // In the order of the repetitions.
        std::vector<Measure> rounds;
    };

    void Record(const Run& run);
    void PrintRatio(const std::string& key, const Entry& ours, const Entry& theirs);

    // Name with the implementation segment replaced by "*" -> its entries.
    std::map<std::string, std::vector<Entry>> entries_;
};

}  // namespace benchsupport
