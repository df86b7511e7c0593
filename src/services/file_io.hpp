#pragma once
// Small POSIX file helpers shared by the configuration writer and the key
// store. Errors are thrown as std::system_error naming the file, never its
// content.
#include <filesystem>
#include <string>
#include <string_view>

namespace services::fileio {

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    int release();
    // Closes now and reports a failed close (a late write error on some file systems).
    void close(const std::filesystem::path& name);

private:
    int fd_ = -1;
};

// std::system_error for the current errno: "<what> <name>: <reason>".
[[noreturn]] void throw_errno(std::string_view what, const std::filesystem::path& name);

// The whole content of a regular file (a folder or other kind is an error).
std::string read_whole_file(const std::filesystem::path& name);

// A new file beside `target`, created with owner-only access (0600), that is
// removed again unless commit_* succeeds. Its name is the target's followed
// by ".tmp-" and six letters or digits; an advisory lock (flock) on it is held
// for as long as the object lives, so remove_leftovers can tell it from one
// left by a writer that died.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Writes all of `bytes`, flushes them to disk and closes the file.
    void write_and_sync(std::string_view bytes);
    // Renames the file over `target`.
    void commit_replace();
    // Links the file as `target` unless `target` already exists; false then.
    bool commit_if_absent();

private:
    std::filesystem::path target_;
    std::string path_;
    Fd fd_;
    Fd lock_;  // a second open of the file, so closing fd_ keeps the lock
    bool done_ = false;
};

// Removes the temporary files of `target` that no live TempFile holds: those
// that crashed writers left. Only regular files of this user are touched;
// errors are ignored.
void remove_leftovers(const std::filesystem::path& target) noexcept;

// Flushes a folder's entries to disk (after a rename); errors are ignored.
void sync_folder(const std::filesystem::path& folder);

}  // namespace services::fileio
