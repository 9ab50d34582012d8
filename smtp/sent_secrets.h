// The credentials a login exchange has sent so far, kept only while it runs,
// so that a reply echoing one (a 535 that quotes "AUTH PLAIN <base64>") is
// masked before it reaches a log, a sentence or the host.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secure_wipe.h"

class SentSecrets {
  public:
    // A secret shorter than this is not looked for: it would mask ordinary
    // words of replies; every encoded credential is longer.
    static constexpr std::size_t shortestMasked = 4;

    void Keep(std::string_view secret);
    // Replaces every kept secret in `text` with "****"; whether any was.
    bool MaskIn(std::string& text) const;
    void Clear() { secrets_.clear(); }

  private:
    std::vector<std::unique_ptr<SecretText>> secrets_;
};

// While it lives, a login exchange runs: the secrets go when it ends.
class SecretsMasked {
  public:
    explicit SecretsMasked(SentSecrets& secrets) : secrets_(secrets) {}
    ~SecretsMasked() { secrets_.Clear(); }
    SecretsMasked(const SecretsMasked&) = delete;
    SecretsMasked& operator=(const SecretsMasked&) = delete;

  private:
    SentSecrets& secrets_;
};
