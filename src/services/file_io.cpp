/*
 * Replaces a target file by way of a locked temporary in the same folder, so readers find either
 * the old content or the whole new one. A writer constructs a TempFile, calls write_and_sync once
 * and then one of the two commits; the destructor unlinks the temporary name unless a rename has
 * used it up. The flock taken in the constructor is what remove_leftovers probes to tell a live
 * writer's file from an abandoned one. Failures travel through errno into throw_errno, so nothing
 * may disturb errno in between.
 */
#include "services/file_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace services::fileio {

namespace fs = std::filesystem;

// Without the self check, a move onto itself would close the descriptor and then keep its stale
// number.
Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// Ownership is given up before closing, so after a throw the destructor cannot close the same
// number again, when it might already belong to another open. EINTR is not reported, since on
// Linux the descriptor is gone by then.
void Fd::close(const fs::path& name) {
    int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw_errno("cannot close", name);
}

void throw_errno(std::string_view what, const fs::path& name) {
    // Copied first, because building the message may allocate and change errno.
    int err = errno;
    throw std::system_error(err, std::generic_category(), std::string(what) + " " + name.string());
}

std::string read_whole_file(const fs::path& name) {
    Fd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) throw_errno("cannot open", name);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno("cannot read", name);
    if (!S_ISREG(st.st_mode)) {
        // fstat succeeded, so errno has to be set by hand for throw_errno: EISDIR for a folder,
        // EINVAL for a device or the like.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        throw_errno("cannot read", name);
    }
    std::string out;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot read", name);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

namespace {

constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempSuffix = 6;  // mkostemp's letters and digits

bool same_file(const struct stat& a, const struct stat& b) {
    // Inode numbers are unique only within one device, so both must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the exclusive lock; false when another holds it and `wait` is false.
bool lock_file(int fd, bool wait) {
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// True when `path` still names the file open as `fd`.
bool still_named(const std::string& path, int fd) {
    struct stat named {
    }, open{};
    // lstat does not follow links, so a symbolic link put under the name counts as a different
    // file.
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && same_file(named, open);
}

bool is_temp_name(std::string_view name, std::string_view target) {
    // For the target "a.json" the length must be 6 + 5 + 6 = 17, as in "a.json.tmp-Ab12Cd".
    // Testing it first keeps both substr calls in range.
    if (name.size() != target.size() + kTempInfix.size() + kTempSuffix) return false;
    if (!name.starts_with(target) || name.substr(target.size(), kTempInfix.size()) != kTempInfix)
        return false;
    for (char c : name.substr(name.size() - kTempSuffix))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

TempFile::TempFile(const fs::path& target) : target_(target) {
    // A cleaner may take a new file for a leftover before this lock is held;
    // then the name is gone and the next one is tried.
    for (int attempt = 0;; ++attempt) {
        path_ = target.string() + std::string(kTempInfix) + std::string(kTempSuffix, 'X');
        // mkostemp creates the file with mode 0600.
        fd_ = Fd(::mkostemp(path_.data(), O_CLOEXEC));
        if (fd_.get() < 0) {
            fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
            throw_errno("cannot create a temporary file in", folder);
        }
        lock_ = Fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
        if (lock_.get() >= 0 && lock_file(lock_.get(), true) && still_named(path_, lock_.get())) return;
        int err = errno;
        // The destructor does not run when a constructor throws, so the name is removed here, but
        // only while it still means the file created above. Attempts count from 0, so the fourth
        // failure is the one that throws.
        if (still_named(path_, fd_.get())) ::unlink(path_.c_str());
        lock_ = Fd();
        fd_ = Fd();
        if (attempt == 3) {
            errno = err != 0 ? err : ENOENT;
            throw_errno("cannot lock a temporary file for", target);
        }
    }
}

TempFile::~TempFile() {
    // Runs before the members are destroyed, so the name goes while the lock is still held.
    if (!done_) ::unlink(path_.c_str());
}

void TempFile::write_and_sync(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot write", target_);
        }
        // write may take fewer bytes than asked; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Flushing comes before any commit; otherwise a crash could leave the target's name on content
    // that never reached the disk.
    if (::fsync(fd_.get()) != 0) throw_errno("cannot flush", target_);
    fd_.close(target_);
}

void TempFile::commit_replace() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) throw_errno("cannot replace", target_);
    done_ = true;
}

bool TempFile::commit_if_absent() {
    // link fails with EEXIST where rename would overwrite, so the check and the creation are one
    // step.
    if (::link(path_.c_str(), target_.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw_errno("cannot create", target_);
    }
    return true;  // the destructor removes the temporary name
}

void remove_leftovers(const fs::path& target) noexcept {
    try {
        fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        std::string base = target.filename().string();
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (!is_temp_name(name, base)) continue;
            std::string path = it->path().string();
            struct stat named {};
            if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
                continue;
            // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name since the lstat.
            Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
            // Held: a writer is still at work. The name is checked again under
            // the lock, since the writer may have renamed its file meanwhile.
            if (fd.get() < 0 || !lock_file(fd.get(), false) || !still_named(path, fd.get())) continue;
            ::unlink(path.c_str());
        }
    } catch (...) {
    }
}

void sync_folder(const fs::path& folder) {
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace services::fileio
