/*
 * Puts a layer of its own between SQLite and the platform's default file layer, so that a test can
 * make writes fail on demand. SQLite opens a file through x_open, which lets the default layer
 * open it in the memory behind our header and then points the header at kMethods. From then on
 * each file operation enters a wrapper here, which finds the real file with real() and forwards
 * the call. The one switch, g_fail, is shared by all files opened this way, so installation has to
 * come before the connections under test are opened.
 */
#include "fault_vfs.hpp"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace mt5test {

namespace {

sqlite3_vfs* g_real = nullptr;
// SQLite keeps the pointer it is given at registration, so this must live as long as the process.
sqlite3_vfs g_vfs;
std::atomic<bool> g_fail{false};

// Our file, with the real one right behind it.
struct File {
    // Must stay the first member: SQLite sees only a sqlite3_file pointer and reads pMethods
    // through it.
    sqlite3_file base;
};

// Adding 1 steps over one whole File, so the real file starts sizeof(File) bytes after ours.
sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<File*>(f) + 1);
}

int x_close(sqlite3_file* f) {
    return real(f)->pMethods->xClose(real(f));
}
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
    return real(f)->pMethods->xRead(real(f), buf, n, off);
}
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
    // Answered before forwarding, so the file keeps its old bytes. Journal and log files opened
    // through this layer fail too, while reads, truncation and syncs still go through.
    if (g_fail) return SQLITE_FULL;
    return real(f)->pMethods->xWrite(real(f), buf, n, off);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
    return real(f)->pMethods->xTruncate(real(f), size);
}
int x_sync(sqlite3_file* f, int flags) {
    return real(f)->pMethods->xSync(real(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
}
int x_lock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xLock(real(f), level);
}
int x_unlock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xUnlock(real(f), level);
}
int x_check_reserved(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int x_sector_size(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int x_device(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) {
    real(f)->pMethods->xShmBarrier(real(f));
}
int x_shm_unmap(sqlite3_file* f, int del) {
    return real(f)->pMethods->xShmUnmap(real(f), del);
}
int x_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
    return real(f)->pMethods->xFetch(real(f), off, n, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
    return real(f)->pMethods->xUnfetch(real(f), off, p);
}

// The leading 3 is the interface version, which tells SQLite that the shared-memory and fetch
// entries exist. The entries are positional and must follow the order of the SQLite struct.
const sqlite3_io_methods kMethods = {
    3,          x_close,       x_read,           x_write,        x_truncate,    x_sync,   x_file_size,
    x_lock,     x_unlock,      x_check_reserved, x_file_control, x_sector_size, x_device, x_shm_map,
    x_shm_lock, x_shm_barrier, x_shm_unmap,      x_fetch,        x_unfetch};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    const int rc = g_real->xOpen(g_real, name, real(f), flags, out_flags);
    // SQLite calls xClose after a failed open too if pMethods is set, so ours is set exactly when
    // the real one is.
    f->pMethods = real(f)->pMethods ? &kMethods : nullptr;
    return rc;
}

}  // namespace

void install_fault_vfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_real = sqlite3_vfs_find(nullptr);
        // The copy keeps the default layer's other entry points, such as deleting files and
        // checking access; only opening is replaced.
        g_vfs = *g_real;
        g_vfs.zName = "mt5test-faults";
        // SQLite allocates this many bytes per open file, so it has to cover our header plus
        // whatever the real layer asks for.
        g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
        g_vfs.xOpen = x_open;
        g_vfs.pNext = nullptr;
        sqlite3_vfs_register(&g_vfs, 1);
    });
}

void fail_writes(bool on) {
    g_fail = on;
}

}  // namespace mt5test
