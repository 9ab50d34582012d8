/*
 * Keeps the credentials sent during a login and overwrites them with a mask in texts that quote
 * them.
 */
#include "smtp/sent_secrets.h"

namespace {

constexpr std::string_view MASK = "****";

}  // namespace

void SentSecrets::Keep(std::string_view secret) {
    if (secret.size() >= shortestMasked) secrets_.push_back(std::make_unique<SecretText>(secret));
}

bool SentSecrets::MaskIn(std::string& text) const {
    bool masked = false;
    for (const auto& secret : secrets_) {
        // The search resumes behind the inserted mask; a secret such as "**" would otherwise match
        // it endlessly.
        for (std::size_t at = text.find(secret->text); at != text.npos;
             at = text.find(secret->text, at + MASK.size())) {
            text.replace(at, secret->text.size(), MASK);
            masked = true;
        }
    }
    return masked;
}
