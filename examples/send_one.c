/* Sends one message through quendo.dll (libquendo.so on Linux), linked
 * through its import library:
 *
 *   send_one SERVER PORT FROM TO SUBJECT TEXT [CHARSET]
 *
 * Builds as C89 and with any Windows compiler (README-windows.md gives the
 * commands). The texts are passed on as their bytes, here those of the
 * command line's code page: CHARSET names it (gbk for code page 936, utf-8
 * for 65001; without it the message is labelled gb2312). */
#include <stdio.h>
#include <stdlib.h>

#include "quendo.h"

int main(int argc, char** argv) {
    char sentence[512];
    quendo_int32 number;
    if (argc != 7 && argc != 8) {
        fprintf(stderr, "usage: send_one SERVER PORT FROM TO SUBJECT TEXT [CHARSET]\n");
        return 2;
    }
    QUENDO_DLLInit("", argv[1], atoi(argv[2]), 0, "", "", argv[3], 0);
    if (argc == 8 && QUENDO_DLLSetOption("charset", argv[7]) != 0) {
        fprintf(stderr, "charset %s refused\n", argv[7]);
        return 2;
    }
    if (QUENDO_DLLSendEmail(argv[4], argv[5], argv[6], 0, 0) == 0) {
        printf("sent\n");
        QUENDO_DLLUnInit();
        return 0;
    }
    number = QUENDO_DLLGetLastError(sentence, (quendo_int32)sizeof sentence);
    printf("not sent (%d): %s\n", (int)number, sentence);
    QUENDO_DLLUnInit();
    return 1;
}
