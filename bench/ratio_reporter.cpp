/*
 * Gathers figures while the benchmarks run and turns them into comparison lines once they are
 * over. ReportRuns hands the successful repetitions to Record, which files them in entries_ under
 * a key shared by the implementations of one benchmark, then lets the console reporter print as
 * usual. Finalize walks that map and calls PrintRatio for each pairing of our entry with another,
 * so nothing is compared before the runs have been recorded.
 */
#include "bench/ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace benchsupport {
namespace {

// The caller picks `absent` so that a missing counter fails its later test: 0 for rates, which
// must be above 0, and -1 for the memory peak, where 0 is a real figure.
double Counter(const benchmark::BenchmarkReporter::Run& run, const char* name, double absent) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? absent : static_cast<double>(found->second);
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Takes a copy because sorting the caller's list would lose the order of the rounds. An even count
// averages the middle two: 1, 2, 4, 10 gives 3.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

// OO_Tabular without OO_Color lines counters up in columns and leaves the output uncoloured.
RatioReporter::RatioReporter() : ConsoleReporter(OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const auto& run : runs) {
        // With repetitions the library also reports aggregates such as mean and stddev; counted as
        // rounds, they would distort the medians.
        if (run.run_type == Run::RT_Iteration && !run.error_occurred) Record(run);
    }
    ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::Record(const Run& run) {
    // The implementation is the second segment: "Family/<implementation>/...".
    const std::string name = run.benchmark_name();
    const std::size_t first = name.find('/');
    if (first == std::string::npos) return;
    // Without a second slash find gives npos; clipping it to the name's length leaves an empty
    // rest.
    const std::size_t second = std::min(name.find('/', first + 1), name.size());
    const std::string implementation = name.substr(first + 1, second - first - 1);
    // Google Benchmark appends "/iterations:N", "/repeats:N" and the like;
    // they name no size.
    std::string rest = name.substr(second);
    for (const char* suffix : {"/iterations:", "/repeats:", "/real_time", "/manual_time"}) {
        rest = rest.substr(0, rest.find(suffix));
    }
    const std::string key = name.substr(0, first + 1).append(1, '*').append(rest);
    auto& list = entries_[key];
    Entry* entry = nullptr;
    for (auto& candidate : list) {
        if (candidate.implementation == implementation) entry = &candidate;
    }
    // The pointer holds only until the list next grows, so it is not kept beyond this call.
    if (!entry) entry = &list.emplace_back(Entry{implementation, {}});
    Measure m;
    m.bytesPerSecond = Counter(run, "bytes_per_second", 0);
    m.itemsPerSecond = Counter(run, "items_per_second", 0);
    m.secondsPerIteration = run.real_accumulated_time / static_cast<double>(run.iterations);
    m.peakMiB = Counter(run, "peak_MiB", -1);
    // A benchmark that times itself measures another process, whose CPU time
    // this thread does not see.
    const bool timesItself = name.find("/manual_time") != std::string::npos;
    // A 0 here fails the above-zero test in PrintRatio, which then leaves out the CPU figures.
    m.cpuSecondsPerIteration =
        timesItself ? 0 : run.cpu_accumulated_time / static_cast<double>(run.iterations);
    entry->rounds.push_back(m);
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
                                      << " against the reference; above 1 is faster; medians,"
                                         " and the range of the rounds' ratios):\n";
                    headed = true;
                }
                PrintRatio(key, ours, theirs);
            }
        }
    }
}

void RatioReporter::PrintRatio(const std::string& key, const Entry& ours, const Entry& theirs) {
    using Field = double Measure::*;
    // True for an entry without rounds as well, hence the separate check for empty rounds before
    // any median or range is taken.
    const auto all = [](const Entry& entry, Field field) {
        return std::all_of(entry.rounds.begin(), entry.rounds.end(),
                           [field](const Measure& m) { return m.*field > 0; });
    };
    const auto values = [](const Entry& entry, Field field) {
        std::vector<double> out;
        for (const auto& m : entry.rounds) out.push_back(m.*field);
        return out;
    };
    Field field = nullptr;
    const char* format = nullptr;
    double scale = 1;
    bool higherIsBetter = true;
    // A unit is chosen only if every round of both sides has it, so unlike figures are never
    // divided.
    if (all(ours, &Measure::bytesPerSecond) && all(theirs, &Measure::bytesPerSecond)) {
        field = &Measure::bytesPerSecond, format = "%.1f MB/s", scale = 1e-6;
    } else if (all(ours, &Measure::itemsPerSecond) && all(theirs, &Measure::itemsPerSecond)) {
        field = &Measure::itemsPerSecond, format = "%.1f items/s";
    } else if (all(ours, &Measure::secondsPerIteration) &&
               all(theirs, &Measure::secondsPerIteration)) {
        // The scale affects only the printed medians: 0.0125 s shows as "12.500 ms".
        field = &Measure::secondsPerIteration, format = "%.3f ms", scale = 1e3;
        higherIsBetter = false;
    }
    if (!field || ours.rounds.empty() || theirs.rounds.empty()) return;
    // Times are swapped: our 2 ms against their 3 ms gives 1.50, as 300 MB/s against 200 MB/s
    // does.
    const auto ratio = [higherIsBetter](double a, double b) {
        return higherIsBetter ? a / b : b / a;
    };
    const double ourMedian = Median(values(ours, field));
    const double theirMedian = Median(values(theirs, field));
    std::vector<double> roundRatios;
    // The sides may hold different numbers of rounds, since failed ones are not recorded; the
    // shorter list bounds the index.
    const std::size_t rounds = std::min(ours.rounds.size(), theirs.rounds.size());
    for (std::size_t i = 0; i < rounds; ++i) {
        roundRatios.push_back(ratio(ours.rounds[i].*field, theirs.rounds[i].*field));
    }
    const auto [low, high] = std::minmax_element(roundRatios.begin(), roundRatios.end());
    std::ostream& out = GetOutputStream();
    out << "  " << key << ": " << ours.implementation << " " << Format(format, ourMedian * scale)
        << ", " << theirs.implementation << " " << Format(format, theirMedian * scale)
        << ", ratio " << Format("%.2f", ratio(ourMedian, theirMedian));
    if (rounds > 1) {
        out << " (" << Format("%.2f", *low) << "-" << Format("%.2f", *high) << " over " << rounds
            << " rounds)";
    }
    const auto measuredPeak = [](const Entry& entry) {
        return std::all_of(entry.rounds.begin(), entry.rounds.end(),
                           [](const Measure& m) { return m.peakMiB >= 0; });
    };
    if (measuredPeak(ours) && measuredPeak(theirs)) {
        out << "; peak rise " << Format("%.2f", Median(values(ours, &Measure::peakMiB))) << " MiB vs "
            << Format("%.2f", Median(values(theirs, &Measure::peakMiB))) << " MiB";
    }
    // This quotient is ours over theirs, so unlike the main ratio a value below 1 favours us: 50
    // us against 100 us prints "0.50x".
    if (all(ours, &Measure::cpuSecondsPerIteration) &&
        all(theirs, &Measure::cpuSecondsPerIteration)) {
        const double ourCpu = Median(values(ours, &Measure::cpuSecondsPerIteration));
        const double theirCpu = Median(values(theirs, &Measure::cpuSecondsPerIteration));
        out << "; CPU " << Format("%.1f", ourCpu * 1e6) << " us vs "
            << Format("%.1f", theirCpu * 1e6) << " us (" << Format("%.2f", ourCpu / theirCpu)
            << "x)";
    }
    out << "\n";
}

}  // namespace benchsupport
