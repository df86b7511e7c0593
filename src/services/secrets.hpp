#pragma once
// Protection of the secrets kept in the configuration file: a per-user key
// (32 random bytes, readable only by its owner) and authenticated encryption.
// The stored text is SECRET_MARKER followed by Base64 of nonce || ciphertext.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace services {

inline constexpr std::string_view SECRET_MARKER = "velmarin-secret:v1:";

// Messages never hold a secret.
class SecretError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key file in use: the one set by set_secret_key_file, else
// $XDG_CONFIG_HOME/velmarin/secret.key (absolute paths only), else
// ~/.config/velmarin/secret.key. Throws SecretError when no home folder is known.
std::filesystem::path secret_key_file();

// Points the key file elsewhere (tests); an empty path restores the default.
void set_secret_key_file(std::filesystem::path path);

// Removes the temporary files that a crash left beside the key file.
void remove_key_leftovers() noexcept;

// True when `stored` is in the protected form.
bool is_protected(std::string_view stored);

// The protected form of `plain`. Creates the key file (mode 0600, its folder
// 0700) when it is missing. Throws SecretError when the key cannot be made or
// the existing key file is unusable (never replaced).
std::string protect_secret(std::string_view plain);

// The plain secret: a value without the marker is returned as it is; a
// protected value is decrypted. No value when it cannot be turned back (no key
// file, a key file of the wrong size, open to others or owned by someone else,
// a damaged value or one protected with another key).
std::optional<std::string> unprotect_secret(std::string_view stored);

}  // namespace services
