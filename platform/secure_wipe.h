// Overwrites secrets (passwords, tokens) before their memory is released, in a
// way the compiler may not drop as a dead store.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

inline void SecureWipe(void* data, std::size_t size) noexcept {
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// The whole buffer the text holds, beyond its length too: a shorter text
// assigned before may have left the tail of a longer one there.
inline void SecureWipe(std::string& text) noexcept {
    text.resize(text.capacity());
    SecureWipe(text.data(), text.size());
    text.clear();
}

// A text that holds a credential or its encoding: never copied, wiped when
// it goes, so no copy outlives its use.
struct SecretText {
    std::string text;
    SecretText() = default;
    explicit SecretText(std::string_view value) : text(value) {}
    ~SecretText() { SecureWipe(text); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
};

// A secret that several holders read (the host's options and the snapshots
// of its sends) without copying it: wiped once, when the last one lets go.
using SharedSecret = std::shared_ptr<const SecretText>;
