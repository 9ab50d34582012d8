/* Saves messages built through the message interface into a folder, for a
 * mail parser to read back: an HTML body with an inline image, its text
 * alternative and an attachment with a non-ASCII name. Plain C, as a host
 * written in C would call the library. */
#include <stdio.h>
#include <string.h>

#include "include/quendo.h"

static int Check(int result, const char* what) {
    if (result != 0) {
        char reason[512];
        QUENDO_DLLGetLastError(reason, sizeof reason);
        fprintf(stderr, "%s: %s\n", what, reason);
    }
    return result == 0;
}

int main(int argc, char** argv) {
    static const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0};
    static const char pdf[] = "%PDF-1.4 not really";
    char path[4096];
    QUENDO_MESSAGE* m;
    int ok;
    if (argc != 2) {
        fprintf(stderr, "usage: message_writer FOLDER\n");
        return 2;
    }
    QUENDO_DLLInit("", "127.0.0.1", 25, 0, "", "", "sender@quendo.test", 0);
    m = QUENDO_DLLMessageNew();
    ok = m != NULL && Check(QUENDO_DLLMessageSet(m, "charset", "utf-8"), "charset") &&
         Check(QUENDO_DLLMessageSet(m, "to", "Ann <ann@quendo.test>"), "to") &&
         Check(QUENDO_DLLMessageSet(m, "subject", "Inline \xe5\x9b\xbe"), "subject") &&
         Check(QUENDO_DLLMessageSet(m, "text", "The logo, in words."), "text") &&
         Check(QUENDO_DLLMessageSet(m, "html",
                                    "<p>The logo:</p><img src=\"cid:logo@quendo.test\">"),
               "html") &&
         Check(QUENDO_DLLMessageAttachData(m, png, sizeof png, "logo.png", NULL,
                                           "logo@quendo.test"),
               "inline image") &&
         Check(QUENDO_DLLMessageAttachData(m, pdf, strlen(pdf), "Pr\xc3\xbc" "fbericht \xe6\x9d\xb1.pdf",
                                           NULL, NULL),
               "attachment");
    snprintf(path, sizeof path, "%s/related.eml", argv[1]);
    ok = ok && Check(QUENDO_DLLMessageSave(m, path), "save");
    QUENDO_DLLMessageFree(m);
    QUENDO_DLLUnInit();
    return ok ? 0 : 1;
}
