/*
 * Reads whole files, and replaces or creates them so that the target name never shows half-written
 * content. A TempFile is made beside its target, filled and flushed by write_and_sync, then put in
 * place by one of the two commits; flushing first keeps the name from pointing at bytes not yet on
 * disk. Fd owns each descriptor, and failures are thrown through throw_errno, except in
 * sync_folder.
 */
#include "shell/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace shell::fileio {

namespace fs = std::filesystem;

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

// Ownership is dropped before closing, so a throw here cannot make the destructor close the same
// number twice.
void Fd::close(const fs::path& name) {
    int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw_errno("cannot close", name);
}

void throw_errno(std::string_view what, const fs::path& name) {
    // Saved first, because building the message may change errno.
    int err = errno;
    throw std::system_error(err, std::generic_category(), std::string(what) + " " + name.string());
}

std::string read_whole_file(const fs::path& name) {
    Fd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) throw_errno("cannot open", name);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno("cannot read", name);
    if (!S_ISREG(st.st_mode)) {
        // fstat succeeded, so errno must be set by hand for throw_errno to report a reason.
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

TempFile::TempFile(const fs::path& target) : target_(target) {
    path_ = target.string() + ".tmp-XXXXXX";
    // mkostemp creates the file with mode 0600.
    fd_ = Fd(::mkostemp(path_.data(), O_CLOEXEC));
    if (fd_.get() < 0) {
        fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        throw_errno("cannot create a temporary file in", folder);
    }
}

TempFile::~TempFile() {
    // After a rename the temporary name is gone; in every other case it is removed here.
    if (!done_) ::unlink(path_.c_str());
}

void TempFile::write_and_sync(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot write", target_);
        }
        // write may take only part: with 10 bytes given and 4 taken, the next round sends the
        // remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd_.get()) != 0) throw_errno("cannot flush", target_);
    fd_.close(target_);
}

void TempFile::commit_replace() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) throw_errno("cannot replace", target_);
    done_ = true;
}

bool TempFile::commit_if_absent() {
    // Unlike rename, link refuses an existing target, so a file already there stays untouched and
    // the result is false.
    if (::link(path_.c_str(), target_.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw_errno("cannot create", target_);
    }
    return true;  // the destructor removes the temporary name
}

void sync_folder(const fs::path& folder) {
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: a folder that cannot be opened or flushed is ignored.
    if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace shell::fileio
