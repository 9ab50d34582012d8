#include "bench/ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace benchsupport {
namespace {

double Counter(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? 0 : static_cast<double>(found->second);
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

RatioReporter::RatioReporter() : ConsoleReporter(OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const auto& run : runs) {
        if (run.run_type == Run::RT_Iteration && !run.error_occurred) Record(run);
    }
    ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::Record(const Run& run) {
    // The implementation is the second segment: "Family/<implementation>/...".
    const std::string name = run.benchmark_name();
    const std::size_t first = name.find('/');
    if (first == std::string::npos) return;
    const std::size_t second = std::min(name.find('/', first + 1), name.size());
    const std::string implementation = name.substr(first + 1, second - first - 1);
    const std::string key = name.substr(0, first + 1).append(1, '*').append(name, second);
    auto& list = entries_[key];
    Entry* entry = nullptr;
    for (auto& candidate : list) {
        if (candidate.implementation == implementation) entry = &candidate;
    }
    if (!entry) entry = &list.emplace_back(Entry{implementation, {}});
    // Repetitions are averaged.
    Measure& m = entry->measure;
    const double n = m.samples;
    m.bytesPerSecond = (m.bytesPerSecond * n + Counter(run, "bytes_per_second")) / (n + 1);
    m.itemsPerSecond = (m.itemsPerSecond * n + Counter(run, "items_per_second")) / (n + 1);
    const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
    m.secondsPerIteration = (m.secondsPerIteration * n + seconds) / (n + 1);
    ++m.samples;
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    bool headed = false;
    for (const auto& [key, list] : entries_) {
        for (const auto& ours : list) {
            if (ours.implementation != ourImplementation) continue;
            for (const auto& theirs : list) {
                if (&theirs == &ours) continue;
                if (!headed) {
                    GetOutputStream() << "\nRatios (" << ourImplementation
                                      << " against the reference; above 1 is faster):\n";
                    headed = true;
                }
                PrintRatio(key, ours, theirs);
            }
        }
    }
}

void RatioReporter::PrintRatio(const std::string& key, const Entry& ours, const Entry& theirs) {
    const Measure& a = ours.measure;
    const Measure& b = theirs.measure;
    std::string ourFigure, theirFigure;
    double ratio = 0;
    if (a.bytesPerSecond > 0 && b.bytesPerSecond > 0) {
        ourFigure = Format("%.1f MB/s", a.bytesPerSecond / 1e6);
        theirFigure = Format("%.1f MB/s", b.bytesPerSecond / 1e6);
        ratio = a.bytesPerSecond / b.bytesPerSecond;
    } else if (a.itemsPerSecond > 0 && b.itemsPerSecond > 0) {
        ourFigure = Format("%.1f items/s", a.itemsPerSecond);
        theirFigure = Format("%.1f items/s", b.itemsPerSecond);
        ratio = a.itemsPerSecond / b.itemsPerSecond;
    } else if (a.secondsPerIteration > 0 && b.secondsPerIteration > 0) {
        ourFigure = Format("%.3f ms", a.secondsPerIteration * 1e3);
        theirFigure = Format("%.3f ms", b.secondsPerIteration * 1e3);
        ratio = b.secondsPerIteration / a.secondsPerIteration;
    } else {
        return;
    }
    GetOutputStream() << "  " << key << ": " << ours.implementation << " " << ourFigure << ", "
                      << theirs.implementation << " " << theirFigure << ", ratio "
                      << Format("%.2f", ratio) << "\n";
}

}  // namespace benchsupport
