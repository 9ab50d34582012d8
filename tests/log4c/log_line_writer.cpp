// Writes one log line through the library's logging helper, with the text of
// its argument as the value: a process of its own for each configuration a
// test tries, since the logging library reads its configuration once.
#include "platform/log_line.h"

int main(int argc, char** argv) {
    platform::LogLine("Smtp", "writer says %s", argc > 1 ? argv[1] : "");
    return 0;
}
