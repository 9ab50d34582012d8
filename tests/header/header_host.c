/* Compiled, never linked, by check_header.sh in every language mode a host may
 * use: each exported function must match its function-pointer type, and with
 * <stdint.h> at hand the interface's integer must be int32_t itself. */
#include "quendo.h"

#if defined(QUENDO_CHECK_STDINT)
#include <stdint.h>
int32_t* quendo_integer_is_int32_t = (quendo_int32*)0;
#endif

int quendo_functions_match_their_types(void);

int quendo_functions_match_their_types(void) {
    QuendoInitFunction init = QUENDO_DLLInit;
    QuendoUnInitFunction unInit = QUENDO_DLLUnInit;
    QuendoSendEmailFunction sendEmail = QUENDO_DLLSendEmail;
    QuendoSetOptionFunction setOption = QUENDO_DLLSetOption;
    QuendoSendEmailExFunction sendEmailEx = QUENDO_DLLSendEmailEx;
    QuendoGetLastErrorFunction getLastError = QUENDO_DLLGetLastError;
    QuendoGetLastResultFunction getLastResult = QUENDO_DLLGetLastResult;
    return init != 0 && unInit != 0 && sendEmail != 0 && setOption != 0 && sendEmailEx != 0 &&
           getLastError != 0 && getLastResult != 0;
}
