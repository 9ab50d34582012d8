/*
 * Maps the step at which a session failed to the kind of failure a host acts on; LocalFile and
 * Usage belong to no step.
 */
#include "smtp/session_options.h"

FailureKind KindOfStep(SessionStep step) {
    switch (step) {
        case SessionStep::None:
            return FailureKind::None;
        case SessionStep::Connect:
        case SessionStep::Greeting:
        case SessionStep::Hello:
            return FailureKind::Connect;
        case SessionStep::StartTls:
        case SessionStep::TlsHandshake:
            return FailureKind::Tls;
        case SessionStep::Login:
            return FailureKind::Login;
        case SessionStep::Mail:
            return FailureKind::Sender;
        case SessionStep::Recipient:
            return FailureKind::Recipient;
        case SessionStep::Data:
            return FailureKind::Data;
        case SessionStep::Message:
        case SessionStep::EndOfData:
            return FailureKind::Message;
    }
    // Reached only with a value outside the enumeration. Without a default case, compilers can
    // warn about a step left out above.
    return FailureKind::None;
}
