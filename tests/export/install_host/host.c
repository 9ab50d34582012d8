/* A tiny host built against an installed quendo: it stores settings and sends
 * to a port where nothing listens, so the send must report -1. */
#include <quendo.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    const int32_t port = argc > 1 ? (int32_t)atoi(argv[1]) : 1;
    if (QUENDO_DLLInit("", "127.0.0.1", port, 0, "", "", "host@quendo.test", 0) != 0) {
        puts("QUENDO_DLLInit did not return 0");
        return 1;
    }
    const int32_t result = QUENDO_DLLSendEmail("a@quendo.test", "subject", "body", 0, 0);
    QUENDO_DLLUnInit();
    printf("send to a closed port: %d\n", (int)result);
    return result == -1 ? 0 : 1;
}
