#include "export/host_error.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/error_codes.h"
#include "platform/thread_slot.h"

namespace {

constexpr std::size_t INLINE_TEXT = 64;

// One thread's outcome in plain memory, kept in a system thread slot (no
// compiler thread-local with a destructor, which would hold a thread at its
// exit once the library is unloaded). A sentence shorter than INLINE_TEXT
// stays in the record itself, so the literal failure paths allocate nothing
// once the thread has a record.
struct ThreadError {
    std::uint32_t number = 0;
    std::size_t length = 0;
    char* text = inlineText;
    char inlineText[INLINE_TEXT] = {};
};

// The record of a thread that memory could not be found for: the outcome it
// reports is the true one, the memory ran out.
ThreadError outOfMemoryRecord = [] {
    ThreadError record;
    record.number = ERROR_OUTOFMEMORY;
    constexpr char sentence[] = "memory ran out";
    std::memcpy(record.inlineText, sentence, sizeof sentence);
    record.length = sizeof sentence - 1;
    return record;
}();

void FreeTextOf(ThreadError* record) {
    if (record->text != record->inlineText) std::free(record->text);
    record->text = record->inlineText;
}

void QUENDO_SLOT_RELEASE ReleaseThreadError(void* value) {
    auto* record = static_cast<ThreadError*>(value);
    if (!record || record == &outOfMemoryRecord) return;
    FreeTextOf(record);
    std::free(record);
}

platform::ThreadSlot threadErrors(ReleaseThreadError);

ThreadError* ExistingRecord() {
    return static_cast<ThreadError*>(threadErrors.Get());
}

// The calling thread's record, made at its first outcome; the stand-in when
// no memory (or no slot) could be had.
ThreadError* RecordToWrite() {
    ThreadError* record = ExistingRecord();
    if (record && record != &outOfMemoryRecord) return record;
    void* memory = std::malloc(sizeof(ThreadError));
    if (!memory) return &outOfMemoryRecord;
    record = new (memory) ThreadError;
    if (!threadErrors.Set(record)) {
        std::free(record);
        return &outOfMemoryRecord;
    }
    return record;
}

// Keeps what fits when memory for a longer text cannot be had.
void StoreText(ThreadError* record, const char* text, std::size_t length) {
    FreeTextOf(record);
    if (length >= INLINE_TEXT) {
        if (auto* room = static_cast<char*>(std::malloc(length + 1))) {
            record->text = room;
        } else {
            length = INLINE_TEXT - 1;
        }
    }
    std::memcpy(record->text, text, length);
    record->text[length] = '\0';
    record->length = length;
}

void Store(std::uint32_t number, const char* text, std::size_t length) noexcept {
    ThreadError* record = RecordToWrite();
    if (record == &outOfMemoryRecord) return;
    record->number = number;
    StoreText(record, text, length);
}

}  // namespace

void SetHostError(std::uint32_t number, std::string sentence) {
    Store(number, sentence.data(), sentence.size());
}

void ClearHostError() {
    ThreadError* record = ExistingRecord();
    if (!record) return;
    if (record == &outOfMemoryRecord) {
        threadErrors.Set(nullptr);
        return;
    }
    record->number = 0;
    StoreText(record, "", 0);
}

void LeaveHostErrorLiteral(std::uint32_t number, const char* sentence) noexcept {
    Store(number, sentence, std::strlen(sentence));
}

HostError ThreadHostError() {
    const ThreadError* record = ExistingRecord();
    if (!record) return {};
    return {record->number, std::string(record->text, record->length)};
}

std::int32_t CopyHostError(char* buffer, std::int32_t size) {
    const ThreadError* record = ExistingRecord();
    if (buffer && size > 0) {
        const std::size_t kept =
            record ? std::min(record->length, static_cast<std::size_t>(size) - 1) : 0;
        if (kept > 0) std::memcpy(buffer, record->text, kept);
        buffer[kept] = '\0';
    }
    return record ? static_cast<std::int32_t>(record->number) : 0;
}
