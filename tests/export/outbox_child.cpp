// The child of the outbox's process tests: delivers every due message of the
// outbox folder given, as another process of a host would, then exits 0.
// With a second argument it first waits until that file exists.
#include <chrono>
#include <string>
#include <thread>

#include "export/host_state.h"
#include "export/outbox_delivery.h"
#include "platform/durable_files.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    while (argc == 3 && !platform::FileExists(argv[2])) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Outbox outbox(argv[1], OutboxPolicy());
    OutboxDeliverer deliverer;
    const SendSnapshot current;
    outbox.DeliverDue([&](const OutboxMessage& message, const OutboxEnvelope& envelope) {
        return deliverer.Deliver(current, message, envelope);
    });
    return 0;
}
