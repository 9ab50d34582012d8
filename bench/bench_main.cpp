#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"

namespace {

// The build type of the libraries this program measures (they come from
// the same build tree), so that a figure of an unoptimised build is never
// taken for a result.
constexpr const char* measuredBuild = QUENDO_MEASURED_BUILD;

bool IsOptimised(const std::string& build) {
    return build == "Release" || build == "RelWithDebInfo" || build == "MinSizeRel";
}

}  // namespace

// Repetitions run interleaved unless the command line says otherwise, so
// that a change of the machine's load falls on both sides of a comparison.
int main(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    char interleaved[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleaved);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    benchmark::AddCustomContext("quendo build", measuredBuild);
    if (!IsOptimised(measuredBuild)) {
        std::fprintf(stderr, "*** measuring a %s build of quendo: its figures mean nothing ***\n",
                     measuredBuild);
    }
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
