#pragma once
// A file layer under SQLite that fails every write while armed, as a full
// disk does; it passes everything through otherwise.
namespace mt5test {

// Makes it the default for connections opened from now on (once per process).
void install_fault_vfs();
// While on, writes to database files answer "disk full".
void fail_writes(bool on);

}  // namespace mt5test
