// One message of the library's message interface, as quendo-send builds,
// saves and sends it.
#pragma once

#include <string>
#include <vector>

#include "include/quendo.h"
#include "tools/library_loader.h"
#include "tools/send_message.h"

class LibraryMessage {
  public:
    // Needs a library with the message interface.
    explicit LibraryMessage(const LibraryLoader& library);
    ~LibraryMessage();
    LibraryMessage(const LibraryMessage&) = delete;
    LibraryMessage& operator=(const LibraryMessage&) = delete;

    // Hands every part of `message` over; UsageError with the library's
    // reason for a part it refuses.
    void Fill(const PreparedMessage& message);
    void WatchProgress(QuendoProgressCallback callback, void* context);

    // The library's answers: 0 (1: delivered to the accepted recipients
    // only) or -1.
    int Send();
    int Queue();
    int Save(const std::string& path);
    // The bytes Save writes, or nothing (the last error then says why).
    bool ReadWhole(std::string& bytes);

    // A result of the last send or queueing, whole; empty when there is none.
    std::string Result(const char* what) const;
    bool HasResult() const;

  private:
    void Set(const char* field, const std::string& value, const std::string& flag);
    void Refused(int answer, const std::string& flag) const;

    const LibraryLoader& library_;
    const LibraryLoader::MessageFunctions& call_;
    QUENDO_MESSAGE* handle_;
};
