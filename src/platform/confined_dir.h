#pragma once
// ConfinedDir: a handle on one directory through which every path operation stays beneath it.
//
// Names given to its operations are relative, "/"-separated paths resolved beneath the
// directory. A name that is absolute, that climbs above the directory with "..", or whose
// resolution passes through a symbolic link leading outside the directory fails with the path
// error "<op> <name>: path escapes from parent" and touches nothing. Links inside the
// directory are followed in the directory part of a name; a link at the name itself is never
// followed (lstat reports it, openFile and openSub refuse it). Each call stands alone and
// keeps no state, so threads may share one handle.
// Errors are path errors ("<op> <name>: <reason>", op one of open, lstat, mkdir, remove,
// read, write, seek, stat, sync, close) classified as not-found (the entry or a parent is
// missing) and already-exists; others carry the system's text.
//
// The directory path given to open() may itself pass through links.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace quillmere {

// The reason of the error for a name that leaves the directory.
inline constexpr char kEscapeReason[] = "path escapes from parent";

enum class EntryType {
  kRegular,
  kDirectory,
  kSymlink,
  kNamedPipe,
  kSocket,
  kDevice,  // block device
  kCharDevice,
  kIrregular,  // any other kind of special entry
};

struct EntryInfo {
  EntryType type = EntryType::kIrregular;
  int64_t size = 0;
  int64_t modNanos = 0;  // modification time, nanoseconds since 1970-01-01 UTC
  uint64_t device = 0;   // identity: volume and file number
  uint64_t inode = 0;
  int64_t changeNanos = 0;  // status change time, as modNanos (0 on Windows: no caller needs it)
  bool sameFile(const EntryInfo& o) const { return device == o.device && inode == o.inode; }
  bool isRegular() const { return type == EntryType::kRegular; }
};

// Access modes of openFile, with the permission bits a new file gets.
enum class OpenMode {
  kRead,                            // read only
  kWriteCreateExclusive,            // write only, create, fail if the name exists (0644)
  kReadWriteCreateAppend,           // read and write, create, append (0600: record files)
  kReadWriteAppend,                 // read and write, append, must exist (resuming a partial file)
  kReadWriteCreateExclusiveAppend,  // read and write, create, exclusive, append (0644: new partial
                                    // file)
};

// An open file. Owned; closed by close() or the destructor (which drops a close error).
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  OpenFile(OpenFile&& o) noexcept;
  OpenFile& operator=(OpenFile&& o) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  bool isOpen() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }
  // The name this file's errors give from now on (a longer path to the same file, say).
  void setName(std::string name) { name_ = std::move(name); }
  int nativeHandle() const { return fd_; }

  // Reads up to buf.size() bytes; 0 means end of file. Retries on EINTR.
  Result<size_t> read(std::span<char> buf);
  // Reads up to buf.size() bytes at offset without moving the position; fewer only at the end.
  Result<size_t> readAt(int64_t offset, std::span<char> buf);
  // Writes all of data (continuing after short counts) or fails.
  Error write(std::string_view data);
  Error seekStart();
  Result<EntryInfo> stat();
  Error sync();  // flush to stable storage
  // Starts writing the file's data to the disk without waiting for it, so a later sync()
  // finds less to do; what fails here is still reported by sync(). A no-op where the system
  // has no such call.
  void startWriteBack();
  Error close();  // reports the close result; a second close is a no-op

 private:
  int fd_ = -1;
  std::string name_;
};

class ConfinedDir {
 public:
  ConfinedDir() = default;
  ConfinedDir(ConfinedDir&& o) noexcept;
  ConfinedDir& operator=(ConfinedDir&& o) noexcept;
  ConfinedDir(const ConfinedDir&) = delete;
  ConfinedDir& operator=(const ConfinedDir&) = delete;
  ~ConfinedDir();

  // Opens an absolute directory path (links in it are followed).
  static Result<ConfinedDir> open(const std::string& absolutePath);

  Result<ConfinedDir> openSub(std::string_view name) const;
  Error makeDir(std::string_view name, mode_t perm) const;
  // The entry's information without following a final symbolic link.
  Result<EntryInfo> lstat(std::string_view name) const;
  // Opens name in mode; a new file gets the mode's bits (less the umask). A link at name is
  // refused. The file is opened non-blocking, which regular files ignore, so a pipe put in
  // place of a probed file fails on use rather than hanging the open.
  Result<OpenFile> openFile(std::string_view name, OpenMode mode) const;
  // Both names beneath this directory; a link at existing is linked itself, not its target.
  // Neither call ever replaces an entry at newName: an existing one gives the already-exists
  // kind and both names stay as they were. Errors read "link|rename <from> <to>: <reason>";
  // they are not path errors, but a missing entry still gives the not-found kind.
  // rename is for files. Where the file system has no rename that keeps an existing name, it
  // links newName and then removes oldName (a crash between leaves both names on the same
  // file); where links are refused as well, it renames nothing and fails with "rename <from>
  // <to>: this file system can neither link nor rename without replacing".
  Error link(std::string_view existing, std::string_view newName) const;
  Error rename(std::string_view oldName, std::string_view newName) const;
  Error remove(std::string_view name) const;
  // link, rename and remove of a file that is open, opened beneath this directory as name in
  // one of the partial-file modes, with the same errors and the same never-replace rule. On
  // Windows they act through the open handle, which holds delete access from its open on, so
  // nothing reopens the file by name: another program that holds the name open without sharing
  // delete access (an indexer, a backup tool, a preview pane) cannot refuse them, and the bytes
  // that get the new name are the ones the handle wrote. Elsewhere they act on name.
  Error linkOpen(const OpenFile& file, std::string_view name, std::string_view newName) const;
  Error renameOpen(const OpenFile& file, std::string_view name, std::string_view newName) const;
  Error removeOpen(const OpenFile& file, std::string_view name) const;
  Error close();

  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }  // for messages only; never opened again

 private:
  ConfinedDir(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace quillmere
