/*
 * Turns a secret into storable text and back, using libsodium's secretbox under one key kept in a
 * file of its own. protect_secret reads that key, creating it first when there is none, and packs
 * a fresh nonce with the sealed text; unprotect_secret takes the same layout apart and never
 * creates a key. They report trouble differently: the first throws SecretError, the second returns
 * no value. The key file's path is the shared state here, and a mutex guards it.
 */
#include "services/secrets.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "services/file_io.hpp"

namespace services {

namespace fs = std::filesystem;

namespace {

constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;
// What a box adds to the plain text: 24 bytes of nonce and 16 of tag, so a secret of 10 bytes
// gives a box of 50.
constexpr std::size_t kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;

std::mutex g_path_mutex;
fs::path g_key_file;  // guarded by g_path_mutex; empty: the default location

// Key bytes that are wiped when they go out of scope.
struct Key {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

void init_sodium() {
    // sodium_init returns 1 when the library is already started, so only a negative result is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0) throw SecretError("the cryptography library cannot start");
}

fs::path home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    // The strings in pw point into this buffer, so pw_dir must be turned into a path before the
    // function returns.
    std::vector<char> buf(16384);
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir &&
        *pw.pw_dir)
        return pw.pw_dir;
    throw SecretError("no home folder for the secret key");
}

fs::path default_key_file() {
    fs::path config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value would make the key's place depend on the working directory, so it is
    // ignored in favour of ~/.config.
    if (xdg && *xdg && fs::path(xdg).is_absolute())
        config = xdg;
    else
        config = home_folder() / ".config";
    return config / "velmarin" / "secret.key";
}

// Reads the key; false when the file does not exist. A file that is not a
// regular file of exactly the key size, owned by this user and closed to
// everyone else is refused.
bool read_key(const fs::path& file, Key& key) {
    fileio::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        // Only a missing file gives false, which lets protect_secret create one. Any other error
        // throws, so a key that exists but cannot be opened is not taken for missing.
        if (errno == ENOENT) return false;
        fileio::throw_errno("cannot open the key file", file);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fileio::throw_errno("cannot read the key file", file);
    if (!S_ISREG(st.st_mode)) throw SecretError("the key file is not a regular file: " + file.string());
    if (st.st_uid != ::geteuid()) throw SecretError("the key file belongs to another user: " + file.string());
    // The mask 077 covers the group and other bits: mode 0600 passes, while 0640 leaves 040 and is
    // refused.
    if ((st.st_mode & 077) != 0) throw SecretError("the key file is open to other users: " + file.string());
    if (st.st_size != static_cast<off_t>(key.bytes.size()))
        throw SecretError("the key file has the wrong size: " + file.string());
    std::size_t got = 0;
    while (got < key.bytes.size()) {
        ssize_t n = ::read(fd.get(), key.bytes.data() + got, key.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fileio::throw_errno("cannot read the key file", file);
        // The file shrank after the size check above.
        if (n == 0) throw SecretError("the key file has the wrong size: " + file.string());
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Creates each missing folder on the way with owner-only access.
void make_private_folders(const fs::path& folder) {
    fs::path at;
    for (const fs::path& part : folder) {
        at /= part;
        // For "/a/b" this tries "/", "/a" and "/a/b" in turn. A folder that already exists answers
        // EEXIST and keeps the mode it has.
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
            fileio::throw_errno("cannot create the folder", at);
    }
}

// A new random key, written whole before it appears under its name, so a
// concurrent start never reads half a key; an existing file wins.
void create_key(const fs::path& file) {
    make_private_folders(file.parent_path());
    Key key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    fileio::TempFile tmp(file);
    tmp.write_and_sync(std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
    // The result is not needed: when another process was first, its key stays and this one is
    // dropped. The caller reads the file again instead of using the key made here.
    tmp.commit_if_absent();
    fileio::sync_folder(file.parent_path());
}

}  // namespace

fs::path secret_key_file() {
    {
        std::lock_guard lk(g_path_mutex);
        if (!g_key_file.empty()) return g_key_file;
    }
    // Worked out after the lock is released, since it does not touch the guarded path.
    return default_key_file();
}

void set_secret_key_file(fs::path path) {
    std::lock_guard lk(g_path_mutex);
    g_key_file = std::move(path);
}

void remove_key_leftovers() noexcept {
    try {
        fileio::remove_leftovers(secret_key_file());
    } catch (...) {
    }
}

bool is_protected(std::string_view stored) {
    return stored.starts_with(SECRET_MARKER);
}

std::string protect_secret(std::string_view plain) {
    init_sodium();
    Key key;
    try {
        fs::path file = secret_key_file();
        if (!read_key(file, key)) {
            create_key(file);
            // Picks up whichever key ended up under the name, this process's or a concurrent
            // one's.
            if (!read_key(file, key)) throw SecretError("the key file vanished: " + file.string());
        }
    } catch (const std::system_error& e) {
        // File errors become SecretError, so callers have one type to catch; a SecretError thrown
        // above passes through unchanged.
        throw SecretError(e.what());
    }
    std::vector<unsigned char> box(kOverhead + plain.size());
    // Each call needs a new nonce, because repeating one under the same key breaks the cipher's
    // secrecy. The same secret therefore gives a different text every time.
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), box.data(),
                          key.bytes.data());
    // The encoded length includes the NUL: a box of 50 bytes needs 68 characters and so 69 here,
    // cut back to 68 below.
    std::string b64(sodium_base64_ENCODED_LEN(box.size(), kBase64), '\0');
    sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), kBase64);
    b64.resize(b64.size() - 1);  // the terminating NUL
    return std::string(SECRET_MARKER) + b64;
}

std::optional<std::string> unprotect_secret(std::string_view stored) {
    if (!is_protected(stored)) return std::string(stored);
    std::string_view b64 = stored.substr(SECRET_MARKER.size());
    // Shorter than the Base64 of nonce and tag: nothing to open.
    if (b64.size() + 1 < sodium_base64_ENCODED_LEN(kOverhead, kBase64)) return std::nullopt;
    try {
        init_sodium();
        Key key;
        if (!read_key(secret_key_file(), key)) return std::nullopt;
        // Decoding yields fewer bytes than there are characters, so the text's own length is
        // enough room.
        std::vector<unsigned char> box(b64.size());
        std::size_t len = 0;
        const char* end = nullptr;
        int bad =
            sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, &end, kBase64);
        // The decoder may stop early at a foreign character without an error, so the end pointer
        // must have reached the end of the text. The length check keeps the subtraction below from
        // wrapping around.
        if (bad != 0 || end != b64.data() + b64.size() || len < kOverhead) return std::nullopt;
        std::string plain(len - kOverhead, '\0');
        // The tag is verified before anything is decrypted, so a changed byte or another key fails
        // here instead of yielding garbage.
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                       box.data() + crypto_secretbox_NONCEBYTES,
                                       len - crypto_secretbox_NONCEBYTES, box.data(), key.bytes.data()) != 0)
            return std::nullopt;
        return plain;
    } catch (const std::exception&) {
        // A refused key file or a library that cannot start also ends as no value.
        return std::nullopt;
    }
}

}  // namespace services
