#include "tools/send_progress.h"

#include <cstdio>
#include <iterator>

#include "platform/console.h"

namespace {

std::string Size(double bytes) {
    const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::string Duration(double seconds) {
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

}  // namespace

std::string ProgressLine(std::uint64_t sent, std::uint64_t total, double seconds) {
    const double rate = seconds > 0 ? static_cast<double>(sent) / seconds : 0;
    const unsigned percent = total ? static_cast<unsigned>(sent * 100 / total) : 100;
    std::string line = Size(static_cast<double>(sent)) + " of " + Size(static_cast<double>(total)) +
                       " (" + std::to_string(percent) + "%), " + Size(rate) + "/s, ";
    if (rate <= 0) return line + "time left unknown";
    return line + Duration(static_cast<double>(total - sent) / rate) + " left";
}

int QUENDO_CALL WatchProgress(void* context, quendo_uint64 sent, quendo_uint64 total) {
    auto& watch = *static_cast<ProgressWatch*>(context);
    if (platform::InterruptNoted()) {
        if (watch.lineShown) *watch.out << "\n";
        watch.lineShown = false;
        return 1;
    }
    if (!watch.onTerminal || total <= progressShownFrom) return 0;
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - watch.start;
    // Blanks after the line wipe what a longer one before left.
    *watch.out << "\r" << ProgressLine(sent, total, seconds.count()) << "    " << std::flush;
    watch.lineShown = sent < total;
    if (sent == total) *watch.out << "\n";
    return 0;
}
