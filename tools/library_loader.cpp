/*
 * Opens a shared library, looks up its exported functions by name and keeps them as typed pointers
 * for the header's getters. Small open, close and find helpers hide the differences between
 * Windows and the dlopen systems. Load sets the handle before its lookups, because FindByName
 * reads it. Six functions decide whether Load succeeds; the last-result function and the message
 * functions may stay null, so a caller tests for them before use. Unload forgets the pointers
 * along with the handle.
 */
#include "tools/library_loader.h"

#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string& failure) {
    HMODULE module = ::LoadLibraryA(path.c_str());
    // The error code belongs to the thread and a later system call may replace it, so it is read
    // at once.
    if (!module) failure = "LoadLibrary failed with error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(module);
}
void CloseLibrary(void* handle) {
    ::FreeLibrary(static_cast<HMODULE>(handle));
}
void* FindSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}
#else
void* OpenLibrary(const std::string& path, std::string& failure) {
    // RTLD_NOW resolves the library's function references here, so an unresolved one fails the
    // load instead of a later call. RTLD_LOCAL keeps its symbols out of the lookups of libraries
    // loaded afterwards.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) failure = ::dlerror();
    return handle;
}
void CloseLibrary(void* handle) {
    ::dlclose(handle);
}
void* FindSymbol(void* handle, const char* name) {
    return ::dlsym(handle, name);
}
#endif

// Function and data pointers have one size on every system the library
// runs on; the loaders hand functions over as plain addresses.
template <typename Function>
Function AsFunction(void* address) {
    // The detour through an integer avoids a direct cast from a data pointer to a function
    // pointer, which C++ supports only conditionally. A null address stays null, so callers can
    // test the typed pointer.
    return reinterpret_cast<Function>(reinterpret_cast<std::uintptr_t>(address));
}

}  // namespace

void LibraryLoader::Unload() {
    // The system counts loads, so this gives back one reference; the library stays in the process
    // while another holder remains.
    if (handle_) CloseLibrary(handle_);
    handle_ = nullptr;
    init_ = nullptr;
    unInit_ = nullptr;
    sendEmail_ = nullptr;
    setOption_ = nullptr;
    sendEmailEx_ = nullptr;
    getLastError_ = nullptr;
    getLastResult_ = nullptr;
    // A LibraryMessage refers to this very table and calls its `free` on destruction, so it must
    // be gone before Unload.
    message_ = {};
}

bool LibraryLoader::InProcess(const std::string& path) {
#if defined(_WIN32)
    // This lookup does not raise the module's reference count, so there is nothing to give back.
    return ::GetModuleHandleA(path.c_str()) != nullptr;
#else
    // RTLD_NOLOAD yields a handle only when the library is already loaded, but it does raise the
    // count, hence the dlclose.
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
#endif
}

const char* LibraryLoader::DefaultName() {
#if defined(_WIN32)
    return "quendo.dll";
#else
    // The run-time name, which the runtime package alone provides.
    return "libquendo.so.1";
#endif
}

std::string LibraryLoader::DefaultPath(const std::string& libFolder) {
#if defined(_WIN32)
    static_cast<void>(libFolder);
    return DefaultName();
#else
    // The program's own folder, rather than a search path, so that the
    // library is found however the program was started.
    char self[4096];
    // readlink adds no terminator, so the text is built from `length`.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string folder(self, static_cast<std::size_t>(length));
        // Keeps the slash: "/usr/bin/quendo-send" becomes "/usr/bin/", and with "lib" the first
        // candidate is "/usr/bin/../lib/libquendo.so.1".
        folder.erase(folder.find_last_of('/') + 1);
        for (const std::string& candidate : {folder + "../" + libFolder + "/" + DefaultName(),
                                             folder + "../lib/" + DefaultName()}) {
            if (::access(candidate.c_str(), R_OK) == 0) return candidate;
        }
    }
    // A name without a slash makes dlopen search the system's library paths.
    return DefaultName();
#endif
}

bool LibraryLoader::Load(const std::string& path) {
    // Overwrites the handle, so Unload belongs before a second Load.
    handle_ = OpenLibrary(path, failure_);
    if (!handle_) return false;
    init_ = AsFunction<QuendoInitFunction>(FindByName("QUENDO_DLLInit"));
    unInit_ = AsFunction<QuendoUnInitFunction>(FindByName("QUENDO_DLLUnInit"));
    sendEmail_ = AsFunction<QuendoSendEmailFunction>(FindByName("QUENDO_DLLSendEmail"));
    setOption_ = AsFunction<QuendoSetOptionFunction>(FindByName("QUENDO_DLLSetOption"));
    sendEmailEx_ = AsFunction<QuendoSendEmailExFunction>(FindByName("QUENDO_DLLSendEmailEx"));
    getLastError_ = AsFunction<QuendoGetLastErrorFunction>(FindByName("QUENDO_DLLGetLastError"));
    getLastResult_ =
        AsFunction<QuendoGetLastResultFunction>(FindByName("QUENDO_DLLGetLastResult"));
    FindMessageFunctions();
    if (init_ && unInit_ && sendEmail_ && setOption_ && sendEmailEx_ && getLastError_) return true;
    failure_ = path +
               " lacks one of the functions QUENDO_DLLInit, QUENDO_DLLUnInit, "
               "QUENDO_DLLSendEmail, QUENDO_DLLSetOption, QUENDO_DLLSendEmailEx, "
               "QUENDO_DLLGetLastError";
    return false;
}

void LibraryLoader::FindMessageFunctions() {
    message_.create = AsFunction<QuendoMessageNewFunction>(FindByName("QUENDO_DLLMessageNew"));
    message_.free = AsFunction<QuendoMessageFreeFunction>(FindByName("QUENDO_DLLMessageFree"));
    message_.set = AsFunction<QuendoMessageSetFunction>(FindByName("QUENDO_DLLMessageSet"));
    message_.addHeader =
        AsFunction<QuendoMessageAddHeaderFunction>(FindByName("QUENDO_DLLMessageAddHeader"));
    message_.attachFile =
        AsFunction<QuendoMessageAttachFileFunction>(FindByName("QUENDO_DLLMessageAttachFile"));
    message_.setProgress =
        AsFunction<QuendoMessageSetProgressFunction>(FindByName("QUENDO_DLLMessageSetProgress"));
    message_.send = AsFunction<QuendoMessageSendFunction>(FindByName("QUENDO_DLLMessageSend"));
    message_.queue = AsFunction<QuendoMessageQueueFunction>(FindByName("QUENDO_DLLMessageQueue"));
    message_.save = AsFunction<QuendoMessageSaveFunction>(FindByName("QUENDO_DLLMessageSave"));
    message_.result =
        AsFunction<QuendoMessageResultFunction>(FindByName("QUENDO_DLLMessageResult"));
}

// One missing function counts as no interface, which lets LibraryMessage call through the table
// without null checks.
bool LibraryLoader::HasMessageInterface() const {
    return message_.create && message_.free && message_.set && message_.addHeader &&
           message_.attachFile && message_.setProgress && message_.send && message_.queue &&
           message_.save && message_.result;
}

void* LibraryLoader::FindByName(const char* name) const {
    return handle_ ? FindSymbol(handle_, name) : nullptr;
}

void* LibraryLoader::FindByOrdinal(unsigned ordinal) const {
#if defined(_WIN32)
    if (!handle_) return nullptr;
    // MAKEINTRESOURCEA puts the number where the name pointer would be, and GetProcAddress then
    // reads it as an ordinal.
    return reinterpret_cast<void*>(
        ::GetProcAddress(static_cast<HMODULE>(handle_), MAKEINTRESOURCEA(ordinal)));
#else
    static_cast<void>(ordinal);
    return nullptr;
#endif
}
