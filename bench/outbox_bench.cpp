// The outbox against Postfix's smtp-sink on 127.0.0.1, beside direct sends to
// the same sink in the same interleaved run:
// - OutboxBatch/quendo: 10,000 messages (one recipient, a 1 KiB body) handed
//   to QUENDO_DLLSendEmail's path with outbox_mode always (each written
//   durably before its call returns) and delivered by the process's worker
//   over one pipelined connection, until a flush finds none left; with the
//   queueing call's median and 99th percentile and the syncs per message;
// - OutboxBatch/direct: the same 10,000 sent at once, one after another over
//   one kept, pipelined connection (keep_alive=1, pipelining=auto);
// - OutboxBurst/quendo and OutboxBurst/direct: the same from eight host
//   threads at once (eight kept connections for the direct sends), where
//   the queueing calls share their folder syncs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/smtp_sink.h"
#include "export/host_state.h"
#include "export/kept_sessions.h"
#include "export/outbox_service.h"
#include "export/send_operation.h"
#include "platform/durable_files.h"
#include "platform/platform.h"

namespace {

using benchsupport::SinkPort;

constexpr int messagesPerBatch = 10000;
constexpr int batchRounds = 3;
constexpr int burstThreads = 8;

SendRequest Request() {
    SendRequest request;
    request.to = "rcpt@quendo.test";
    request.subject = "Outbox";
    request.text = std::string(1024, 'o');
    return request;
}

void Configure(const std::string& outbox) {
    HostState& host = ProcessHostState();
    host.RestoreOptionDefaults();
    host.StoreSettings("", "127.0.0.1", SinkPort(), 0, "", "", "sender@quendo.test", 0);
    std::string refusal;
    const std::pair<const char*, const char*> options[] = {
        {"keep_alive", "1"}, {"pipelining", "auto"}, {"log_content", "0"}};
    for (const auto& [name, value] : options) host.SetOption(name, value, refusal);
    if (!outbox.empty()) {
        host.SetOption("outbox", outbox.c_str(), refusal);
        host.SetOption("outbox_mode", "always", refusal);
    }
}

double Percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * (values.size() - 1))];
}

// Calls `send` for each of the batch's messages, from `threads` threads.
template <typename Send>
void SendBatch(int threads, const Send& send) {
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = t; i < messagesPerBatch; i += threads) send();
        });
    }
    for (std::thread& sender : senders) sender.join();
}

void OutboxQuendo(benchmark::State& state, int threads) {
    const std::string folder = (std::filesystem::temp_directory_path() /
                                ("quendo-outbox-bench-" + platform::CreateUuidText()))
                                   .string();
    Configure(folder);
    const SendRequest request = Request();
    std::vector<double> callMicroseconds;
    std::mutex timesLock;
    std::atomic<int> failures{0};
    const std::uint64_t syncsBefore = platform::DurableSyncCount();
    for (auto _ : state) {
        SendBatch(threads, [&] {
            const auto start = std::chrono::steady_clock::now();
            if (QueueSendRequest(ProcessHostState().Snapshot(), request) != 0) ++failures;
            const std::chrono::duration<double, std::micro> spent =
                std::chrono::steady_clock::now() - start;
            const std::lock_guard<std::mutex> hold(timesLock);
            callMicroseconds.push_back(spent.count());
        });
        if (failures > 0) state.SkipWithError("a message could not be queued");
        if (!FlushOutbox(ProcessHostState().Snapshot(), 600000)) {
            state.SkipWithError("the outbox was not emptied");
        }
    }
    StopOutboxWorker();
    const double messages = static_cast<double>(state.iterations()) * messagesPerBatch;
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.counters["queue_median_us"] = Percentile(callMicroseconds, 0.5);
    state.counters["queue_p99_us"] = Percentile(callMicroseconds, 0.99);
    state.counters["syncs_per_message"] =
        static_cast<double>(platform::DurableSyncCount() - syncsBefore) / messages;
    ProcessHostState().RestoreOptionDefaults();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void OutboxDirect(benchmark::State& state, int threads) {
    Configure("");
    const SendRequest request = Request();
    std::atomic<int> failures{0};
    for (auto _ : state) {
        SendBatch(threads, [&] {
            if (RunSendOperation(ProcessHostState().Snapshot(), request) != 0) ++failures;
        });
        if (failures > 0) state.SkipWithError("a direct send failed");
    }
    CloseKeptSessions();
    state.SetItemsProcessed(state.iterations() * messagesPerBatch);
    ProcessHostState().RestoreOptionDefaults();
}

void OutboxBatchQuendo(benchmark::State& state) {
    OutboxQuendo(state, 1);
}
void OutboxBatchDirect(benchmark::State& state) {
    OutboxDirect(state, 1);
}
void OutboxBurstQuendo(benchmark::State& state) {
    OutboxQuendo(state, burstThreads);
}
void OutboxBurstDirect(benchmark::State& state) {
    OutboxDirect(state, burstThreads);
}

}  // namespace

BENCHMARK(OutboxBatchQuendo)
    ->Name("OutboxBatch/quendo/10000")
    ->Iterations(1)
    ->Repetitions(batchRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OutboxBatchDirect)
    ->Name("OutboxBatch/direct/10000")
    ->Iterations(1)
    ->Repetitions(batchRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OutboxBurstQuendo)
    ->Name("OutboxBurst/quendo/10000")
    ->Iterations(1)
    ->Repetitions(batchRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OutboxBurstDirect)
    ->Name("OutboxBurst/direct/10000")
    ->Iterations(1)
    ->Repetitions(batchRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
