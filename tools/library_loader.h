// Loads the mail library at run time the way a host application does
// (dlopen / LoadLibrary) and finds its functions.
#pragma once

#include <string>

#include "include/quendo.h"

class LibraryLoader {
  public:
    LibraryLoader() = default;
    // Keeps the library loaded: a program ends soon after, and the library's
    // once-made objects (the TLS transport, the kept-session shelf) are not
    // worth unloading it for. Unload() lets it go.
    ~LibraryLoader() = default;
    LibraryLoader(const LibraryLoader&) = delete;
    LibraryLoader& operator=(const LibraryLoader&) = delete;

    // The library's file name as the system's loader looks it up.
    static const char* DefaultName();
    // Where a program of this project finds the library: beside it on
    // Windows; elsewhere in the lib folder next to the program's bin folder
    // (`libFolder` names it, relative to the prefix), or else wherever the
    // system's loader finds DefaultName().
    static std::string DefaultPath(const std::string& libFolder = "lib");

    // Loads the library and finds the functions of ordinals 1 to 6 by name
    // (and QUENDO_DLLGetLastResult when the library has it); false, with
    // Failure() telling why, when any of the six is missing.
    bool Load(const std::string& path);
    const std::string& Failure() const { return failure_; }
    // Lets the library go (the functions found are forgotten).
    void Unload();
    // Whether a library of that path (or, on Windows, that file name) is
    // still in the process, after whoever loaded it let it go.
    static bool InProcess(const std::string& path);

    // The address exported under a name or (Windows only) an ordinal; null
    // when there is none.
    void* FindByName(const char* name) const;
    void* FindByOrdinal(unsigned ordinal) const;

    QuendoInitFunction Init() const { return init_; }
    QuendoUnInitFunction UnInit() const { return unInit_; }
    QuendoSendEmailFunction SendEmail() const { return sendEmail_; }
    QuendoSetOptionFunction SetOption() const { return setOption_; }
    QuendoSendEmailExFunction SendEmailEx() const { return sendEmailEx_; }
    QuendoGetLastErrorFunction GetLastError() const { return getLastError_; }
    // Null for a library older than this function (ordinal 7).
    QuendoGetLastResultFunction GetLastResult() const { return getLastResult_; }

    // The message interface (ordinals 8 to 18), found by name; each null
    // for a library older than it.
    struct MessageFunctions {
        QuendoMessageNewFunction create = nullptr;
        QuendoMessageFreeFunction free = nullptr;
        QuendoMessageSetFunction set = nullptr;
        QuendoMessageAddHeaderFunction addHeader = nullptr;
        QuendoMessageAttachFileFunction attachFile = nullptr;
        QuendoMessageSetProgressFunction setProgress = nullptr;
        QuendoMessageSendFunction send = nullptr;
        QuendoMessageQueueFunction queue = nullptr;
        QuendoMessageSaveFunction save = nullptr;
        QuendoMessageResultFunction result = nullptr;
    };
    const MessageFunctions& Message() const { return message_; }
    // Whether every function of Message() was found.
    bool HasMessageInterface() const;

  private:
    void FindMessageFunctions();

    void* handle_ = nullptr;
    std::string failure_;
    QuendoInitFunction init_ = nullptr;
    QuendoUnInitFunction unInit_ = nullptr;
    QuendoSendEmailFunction sendEmail_ = nullptr;
    QuendoSetOptionFunction setOption_ = nullptr;
    QuendoSendEmailExFunction sendEmailEx_ = nullptr;
    QuendoGetLastErrorFunction getLastError_ = nullptr;
    QuendoGetLastResultFunction getLastResult_ = nullptr;
    MessageFunctions message_;
};
