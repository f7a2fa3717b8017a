// ConfinedDir on Windows.
//
// A name is split at "/" and "\" and cleaned lexically before any system call: an absolute
// name, a drive letter, a UNC or "\\?\" form, a climb above the directory, a stream name
// ("name:stream") and a component that Windows cannot hold (reserved characters, a trailing
// dot or space, a device name) are refused there. The components are then opened one at a
// time with NtCreateFile relative to the handle of the directory before (RootDirectory), so a
// rename elsewhere cannot redirect the walk, and each with FILE_OPEN_REPARSE_POINT, so no
// reparse point is ever followed: a symbolic link, junction, mount point or other name
// surrogate on the way is refused, and one at the name itself is reported (lstat) or refused
// (openFile, openSub). Since nothing is followed, the lexical ".." is exact. A reparse point of
// any other kind (cloud files, deduplication, compressed system files) is the entry itself,
// and its file system filter must see the open to serve its bytes: such an entry is opened
// again without FILE_OPEN_REPARSE_POINT, and kept only when it is still the same file.
//
// An int holds the HANDLE of a ConfinedDir or OpenFile: Windows keeps handle values within
// 32 bits so that 32- and 64-bit processes can share them.
#include "platform/confined_dir.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include <windows.h>
#include <winternl.h>

#include "platform/confined_resolver.h"
#include "platform/confined_testing.h"
#include "platform/device_name.h"
#include "platform/reparse_windows.h"
#include "platform/sys/text_windows.h"
#include "platform/syserror.h"

namespace quillmere {

namespace {

constexpr char kReparseReason[] = "path passes through a reparse point";

// Outcomes of resolving a name beside the Win32 error codes (all of which are positive).
constexpr int kEscape = -1;
constexpr int kReparse = -2;

// Every handle of ours shares everything: reading, writing and deleting by others. The library
// lock keeps other runs out, and a program that looks at a file (an indexer, a backup tool, a
// preview pane) must not be refused because we hold it; what protects our bytes is the
// never-replace rule of link and rename and the checks of the callers, not a share mode.
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The statuses with which another program's handle or byte-range lock refuses an open or a
// change of name for as long as it holds the file: an indexer, a virus scanner or a backup
// tool holds it for a moment, so such a refusal is tried again for about a second before it
// counts.
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
constexpr NTSTATUS kFileLockConflict = static_cast<NTSTATUS>(0xC0000054L);
constexpr NTSTATUS kLockNotGranted = static_cast<NTSTATUS>(0xC0000055L);
constexpr int kTransientTries = 10;
constexpr DWORD kTransientWaitMs = 100;

template <class Call>
NTSTATUS retryTransient(Call call) {
  NTSTATUS status = call();
  for (int i = 1; i < kTransientTries && (status == kSharingViolation ||
                                          status == kFileLockConflict || status == kLockNotGranted);
       ++i) {
    ::Sleep(kTransientWaitMs);
    status = call();
  }
  return status;
}

// NOLINTNEXTLINE(performance-no-int-to-ptr): a HANDLE is stored as an int, as said above
HANDLE toHandle(int value) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value)); }
int fromHandle(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

int lastError() { return static_cast<int>(::GetLastError()); }
int ntError(NTSTATUS status) { return static_cast<int>(::RtlNtStatusToDosError(status)); }

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(nullptr); }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h) {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A component Windows can hold as given: none of its reserved characters (":" among them, so
// no stream names) or control characters, no trailing dot or space (which Win32 would strip,
// so that "a." names "a"). Device names are tested apart.
bool holdable(const std::wstring& part) {
  for (wchar_t c : part) {
    if (c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' ||
        c == L'*') {
      return false;
    }
  }
  return part.back() != L'.' && part.back() != L' ';
}

// The cleaned components of name (none for the directory itself), or an error code: the
// not-found code for an empty name, ERROR_INVALID_NAME for one Windows cannot hold, kEscape
// for one that leaves the directory.
int splitName(std::string_view name, std::vector<std::wstring>& parts) {
  parts.clear();
  if (name.empty()) return ERROR_FILE_NOT_FOUND;
  // The system calls would stop at a NUL and act on a shorter name than the one checked.
  if (name.find('\0') != std::string_view::npos) return ERROR_INVALID_NAME;
  // "\x", "\\server\share", "\\?\C:\x", "\??\x", "C:x" and "C:\x" all name places of their own.
  if (isWindowsSeparator(name[0]) || (name.size() >= 2 && name[1] == ':')) return kEscape;
  size_t i = 0;
  while (i <= name.size()) {
    size_t j = i;
    while (j < name.size() && !isWindowsSeparator(name[j])) ++j;
    std::string_view part = name.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return kEscape;
      parts.pop_back();
      continue;
    }
    std::optional<std::wstring> wide = toUtf16(part);
    if (!wide || !holdable(*wide) || isDeviceName(part)) return ERROR_INVALID_NAME;
    parts.push_back(std::move(*wide));
  }
  return 0;
}

// NtCreateFile of one component beneath dir (an empty component opens dir itself again),
// never following a reparse point. Returns 0 or a Win32 error code.
int openAt(HANDLE dir, const std::wstring& part, ACCESS_MASK access, ULONG disposition,
           ULONG options, Handle& out) {
  UNICODE_STRING us;
  us.Buffer = const_cast<wchar_t*>(part.c_str());
  us.Length = static_cast<USHORT>(part.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  NTSTATUS status = retryTransient([&] {
    return ::NtCreateFile(
        &h, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll, disposition,
        options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  });
  if (!NT_SUCCESS(status)) return ntError(status);
  Handle opened(h);
  // An entry whose tag cannot be read is kept as opened; the callers' test of the tag then
  // treats it as a link.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
      redirectsName(tag.FileAttributes, tag.ReparseTag)) {
    out = std::move(opened);
    return 0;
  }
  // A reparse point that marks the entry itself: open it again through its filter. A link put
  // in its place between the two opens would be followed by the second, which then names
  // another file than the first and is refused.
  BY_HANDLE_FILE_INFORMATION first;
  if (!::GetFileInformationByHandle(h, &first)) return lastError();
  HANDLE again = nullptr;
  status = retryTransient([&] {
    return ::NtCreateFile(&again, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                          kShareAll, FILE_OPEN, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  });
  if (!NT_SUCCESS(status)) return ntError(status);
  Handle reopened(again);
  BY_HANDLE_FILE_INFORMATION second;
  if (!::GetFileInformationByHandle(again, &second)) return lastError();
  if (first.dwVolumeSerialNumber != second.dwVolumeSerialNumber ||
      first.nFileIndexHigh != second.nFileIndexHigh ||
      first.nFileIndexLow != second.nFileIndexLow) {
    return kReparse;
  }
  out = std::move(reopened);
  return 0;
}

// Whether the open entry is a link (a name surrogate); a handle whose attributes cannot be
// read is treated as the worst case.
bool isNameSurrogate(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return redirectsName(tag.FileAttributes, tag.ReparseTag);
}

constexpr ACCESS_MASK kDirAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// The directory that holds a name's last component, and that component (empty when the name
// is the directory itself).
struct Parent {
  Handle owned;          // set when the directory is not the root itself
  HANDLE dir = nullptr;  // the directory handle to use
  std::wstring leaf;
};

int resolveParent(HANDLE root, std::string_view name, Parent& p) {
  std::vector<std::wstring> parts;
  if (int err = splitName(name, parts)) return err;
  p.dir = root;
  if (parts.empty()) return 0;
  p.leaf = std::move(parts.back());
  parts.pop_back();
  for (const std::wstring& part : parts) {
    Handle next;
    if (int err = openAt(p.dir, part, kDirAccess, FILE_OPEN, FILE_DIRECTORY_FILE, next)) {
      return err;
    }
    if (isNameSurrogate(next.get())) return kReparse;
    p.owned = std::move(next);
    p.dir = p.owned.get();
  }
  return 0;
}

// Opens name beneath root, the reparse point at the name itself included.
int openLeaf(HANDLE root, std::string_view name, ACCESS_MASK access, ULONG disposition,
             ULONG options, Handle& out) {
  Parent p;
  if (int err = resolveParent(root, name, p)) return err;
  return openAt(p.dir, p.leaf, access, disposition, options, out);
}

Error resolveError(std::string_view op, std::string_view name, int err) {
  if (err == kEscape) return Error::pathFailure(op, nativeSlashes(name), kEscapeReason);
  if (err == kReparse) return Error::pathFailure(op, nativeSlashes(name), kReparseReason);
  return sysError(op, name, err);
}

Error pairResolveError(std::string_view op, std::string_view from, std::string_view to, int err) {
  if (err == kEscape || err == kReparse) {
    std::string text;
    text.append(op).append(" ").append(nativeSlashes(from)).append(" ").append(nativeSlashes(to));
    return Error::msg(text + ": " + (err == kEscape ? kEscapeReason : kReparseReason));
  }
  return sysPairError(op, from, to, err);
}

int64_t nanosSince1970(FILETIME ft) {
  // FILETIME counts 100 ns units since 1601-01-01 UTC.
  constexpr int64_t kUnitsTo1970 = 116444736000000000;
  int64_t units =
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (units - kUnitsTo1970) * 100;
}

// Whether an open entry is a directory, answered from the entry itself (no volume query).
int isDirectoryEntry(HANDLE h, bool& directory) {
  FILE_STANDARD_INFORMATION standard{};
  IO_STATUS_BLOCK io{};
  NTSTATUS status =
      ::NtQueryInformationFile(h, &io, &standard, sizeof standard, FileStandardInformation);
  if (!NT_SUCCESS(status)) return ntError(status);
  directory = standard.Directory != FALSE;
  return 0;
}

int infoOf(HANDLE h, EntryInfo& info) {
  BY_HANDLE_FILE_INFORMATION bh;
  if (!::GetFileInformationByHandle(h, &bh)) {
    // Consoles, pipes and other devices have no file information.
    DWORD type = ::GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN) return lastError();
    info = EntryInfo{};
    info.type = type == FILE_TYPE_CHAR   ? EntryType::kCharDevice
                : type == FILE_TYPE_PIPE ? EntryType::kNamedPipe
                                         : EntryType::kIrregular;
    return 0;
  }
  info.size =
      static_cast<int64_t>((static_cast<uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow);
  info.modNanos = nanosSince1970(bh.ftLastWriteTime);
  info.device = bh.dwVolumeSerialNumber;
  info.inode = (static_cast<uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if ((bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      !::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    tag.ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;  // unreadable: the worst case, a link
  }
  info.type = entryTypeOf(bh.dwFileAttributes, tag.ReparseTag, ::GetFileType(h));
  return 0;
}

struct ModeAccess {
  ACCESS_MASK access;
  ULONG disposition;
};

// Append modes hold FILE_APPEND_DATA without FILE_WRITE_DATA, so every write goes to the end of
// the file whatever the position, as O_APPEND does. A flush needs write or append access
// (NtFlushBuffersFile refuses a handle with "neither write nor append access"; sync() flushes
// through a second handle with FILE_APPEND_DATA, and saveUnique's mode holds GENERIC_WRITE).
// LockFileEx needs GENERIC_READ or GENERIC_WRITE, which the record mode's GENERIC_READ gives
// the lock file. The partial-file modes also hold DELETE, which the finishing renames and
// removes through the handle need (linkOpen and its kin); held from the open on, it also turns
// away a later open by another program that does not share deletion, so such a program can
// never stand in the way of the finishing.
constexpr ACCESS_MASK kAppend = GENERIC_READ | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES;
constexpr ACCESS_MASK kPartial = kAppend | DELETE;

ModeAccess accessOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return {GENERIC_READ, FILE_OPEN};
    case OpenMode::kWriteCreateExclusive:
      return {GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_CREATE};
    case OpenMode::kReadWriteCreateAppend: return {kAppend, FILE_OPEN_IF};
    case OpenMode::kReadWriteAppend: return {kPartial, FILE_OPEN};
    case OpenMode::kReadWriteCreateExclusiveAppend: return {kPartial, FILE_CREATE};
  }
  return {GENERIC_READ, FILE_OPEN};
}

// Gives the open entry file a further name (FileLinkInformation) or a new one
// (FileRenameInformation) at to beneath root, in one step that never replaces an entry there
// (ReplaceIfExists off). Both records share this layout: the new name relative to
// RootDirectory. Returns 0 or an error code of resolveParent's kinds.
int giveName(HANDLE root, HANDLE file, FILE_INFORMATION_CLASS what, std::string_view to) {
  Parent dest;
  if (int err = resolveParent(root, to, dest)) return err;
  if (dest.leaf.empty()) return ERROR_ALREADY_EXISTS;
  const std::wstring& leaf = dest.leaf;
  size_t bytes = offsetof(FILE_RENAME_INFORMATION, FileName) + leaf.size() * sizeof(wchar_t);
  std::vector<unsigned char> buf(bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buf.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = dest.dir;
  info->FileNameLength = static_cast<ULONG>(leaf.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, leaf.data(), leaf.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io{};
  NTSTATUS status = retryTransient([&] {
    return ::NtSetInformationFile(file, &io, info, static_cast<ULONG>(buf.size()), what);
  });
  return NT_SUCCESS(status) ? 0 : ntError(status);
}

// giveName on the entry at from, opened with access.
Error setNewName(HANDLE root, std::string_view op, ACCESS_MASK access, FILE_INFORMATION_CLASS what,
                 std::string_view from, std::string_view to) {
  Handle file;
  if (int err = openLeaf(root, from, access, FILE_OPEN, 0, file)) {
    return pairResolveError(op, from, to, err);
  }
  if (int err = giveName(root, file.get(), what, to)) return pairResolveError(op, from, to, err);
  return {};
}

// Marks the open entry for deletion: its name goes when the handle closes (at once with POSIX
// semantics, where the file system has them, even while other programs hold it open with
// FILE_SHARE_DELETE; otherwise when the last of those handles closes). Needs DELETE access.
// Returns 0 or a Win32 error code.
int markDeleted(HANDLE h) {
  // FileDispositionInformationEx (64) with FILE_DISPOSITION_DELETE | _POSIX_SEMANTICS; the
  // toolchain's headers name neither for the Windows version they target.
  constexpr auto kDispositionEx = static_cast<FILE_INFORMATION_CLASS>(64);
  ULONG posix = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
  IO_STATUS_BLOCK io{};
  NTSTATUS status = ::NtSetInformationFile(h, &io, &posix, sizeof posix, kDispositionEx);
  if (NT_SUCCESS(status)) return 0;
  // Before Windows 10 1709, and on file systems without POSIX semantics (FAT, exFAT), only
  // the plain disposition exists; it also takes the retries of a refusal by another handle.
  FILE_DISPOSITION_INFO del{TRUE};
  status = retryTransient(
      [&] { return ::NtSetInformationFile(h, &io, &del, sizeof del, FileDispositionInformation); });
  return NT_SUCCESS(status) ? 0 : ntError(status);
}

}  // namespace

bool redirectsName(DWORD attributes, ULONG tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

EntryType entryTypeOf(DWORD attributes, ULONG tag, DWORD fileType) {
  if (redirectsName(attributes, tag)) {
    return tag == IO_REPARSE_TAG_SYMLINK ? EntryType::kSymlink : EntryType::kIrregular;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::kDirectory;
  switch (fileType) {
    case FILE_TYPE_DISK: return EntryType::kRegular;
    case FILE_TYPE_CHAR: return EntryType::kCharDevice;
    case FILE_TYPE_PIPE: return EntryType::kNamedPipe;
    default: return EntryType::kIrregular;
  }
}

// Windows resolves every name component by component; there is no second resolver.
Resolver activeResolver() { return Resolver::kWalk; }

void forceWalkResolver(bool) {}

// ---- OpenFile ----

Result<size_t> OpenFile::read(std::span<char> buf) {
  DWORD n = 0;
  DWORD ask = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
  if (::ReadFile(toHandle(fd_), buf.data(), ask, &n, nullptr)) return static_cast<size_t>(n);
  DWORD code = ::GetLastError();
  if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return size_t{0};
  return sysError("read", name_, static_cast<int>(code));
}

// On a synchronous handle a read at an offset also moves the position; the callers of readAt
// never mix it with positional reads on the same file.
Result<size_t> OpenFile::readAt(int64_t offset, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    OVERLAPPED at{};
    uint64_t pos = static_cast<uint64_t>(offset) + got;
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD n = 0;
    DWORD ask = static_cast<DWORD>(std::min<size_t>(buf.size() - got, 1u << 30));
    if (!::ReadFile(toHandle(fd_), buf.data() + got, ask, &n, &at)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      return sysError("read", name_, static_cast<int>(code));
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

Error OpenFile::write(std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    DWORD ask = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!::WriteFile(toHandle(fd_), data.data(), ask, &n, nullptr)) {
      return sysError("write", name_, lastError());
    }
    if (n == 0) return Error::pathFailure("write", nativeSlashes(name_), "short write");
    data.remove_prefix(n);
  }
  return {};
}

Error OpenFile::seekStart() {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(toHandle(fd_), zero, nullptr, FILE_BEGIN)) {
    return sysError("seek", name_, lastError());
  }
  return {};
}

Result<EntryInfo> OpenFile::stat() {
  EntryInfo info;
  if (int err = infoOf(toHandle(fd_), info)) return sysError("stat", name_, err);
  return info;
}

// The flush runs on a handle of its own to the same file (ReOpenFile opens the handle's file
// again, relative to it, not by name): Windows serialises the requests on one synchronous
// handle, so a write on this handle (the journal's next line, written under the journal's lock
// while another worker's flush runs) would otherwise wait until the flush ends. A flush writes
// the file's cached data whichever handle wrote it. FILE_APPEND_DATA is the write access a
// flush needs ("neither write nor append access" is its refusal); where the second open is
// refused, this handle flushes.
Error OpenFile::sync() {
  if (syncFailsFor(name_)) return sysError("sync", name_, ERROR_IO_DEVICE);
  HANDLE own = ::ReOpenFile(toHandle(fd_), FILE_APPEND_DATA, kShareAll, 0);
  BOOL flushed = FALSE;
  DWORD code = 0;
  if (own != INVALID_HANDLE_VALUE) {
    flushed = ::FlushFileBuffers(own);
    code = ::GetLastError();
    ::CloseHandle(own);
  } else {
    flushed = ::FlushFileBuffers(toHandle(fd_));
    code = ::GetLastError();
  }
  if (!flushed) return sysError("sync", name_, static_cast<int>(code));
  return {};
}

// Windows has no call that starts write-back without waiting for it.
void OpenFile::startWriteBack() {}

Error OpenFile::close() {
  if (fd_ < 0) return {};
  HANDLE h = toHandle(fd_);
  fd_ = -1;
  if (!::CloseHandle(h)) return sysError("close", name_, lastError());
  return {};
}

// ---- ConfinedDir ----

Result<ConfinedDir> ConfinedDir::open(const std::string& absolutePath) {
  std::optional<std::wstring> wide = toUtf16(absolutePath);
  if (!wide) return sysError("open", absolutePath, ERROR_NO_UNICODE_TRANSLATION);
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory; links in the path are followed here.
  Handle h(::CreateFileW(wide->c_str(), kDirAccess | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) {
    h.release();
    return sysError("open", absolutePath, lastError());
  }
  bool directory = false;
  if (int err = isDirectoryEntry(h.get(), directory)) return sysError("open", absolutePath, err);
  if (!directory) return sysError("open", absolutePath, ERROR_DIRECTORY);
  return ConfinedDir(fromHandle(h.release()), nativeSlashes(absolutePath));
}

Result<ConfinedDir> ConfinedDir::openSub(std::string_view name) const {
  Handle h;
  if (int err = openLeaf(toHandle(fd_), name, kDirAccess, FILE_OPEN, FILE_DIRECTORY_FILE, h)) {
    return resolveError("open", name, err);
  }
  if (isNameSurrogate(h.get())) return resolveError("open", name, kReparse);
  return ConfinedDir(fromHandle(h.release()), path_ + "\\" + nativeSlashes(name));
}

Error ConfinedDir::makeDir(std::string_view name, mode_t) const {
  // Windows gives a new directory the inherited access rules; there are no permission bits.
  Handle h;
  if (int err = openLeaf(toHandle(fd_), name, kDirAccess, FILE_CREATE, FILE_DIRECTORY_FILE, h)) {
    return resolveError("mkdir", name, err);
  }
  return {};
}

Result<EntryInfo> ConfinedDir::lstat(std::string_view name) const {
  Handle h;
  if (int err = openLeaf(toHandle(fd_), name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h)) {
    return resolveError("lstat", name, err);
  }
  EntryInfo info;
  if (int err = infoOf(h.get(), info)) return sysError("lstat", name, err);
  return info;
}

Result<OpenFile> ConfinedDir::openFile(std::string_view name, OpenMode mode) const {
  ModeAccess m = accessOf(mode);
  // A directory opens for reading, as open(2) opens one on Linux, so that the caller's type
  // check names it; NtCreateFile would refuse it as "access denied" under
  // FILE_NON_DIRECTORY_FILE. The modes that write keep that flag: nothing appends to a folder.
  ULONG options = mode == OpenMode::kRead ? 0 : FILE_NON_DIRECTORY_FILE;
  Handle h;
  int err = openLeaf(toHandle(fd_), name, m.access, m.disposition, options, h);
  if (err == ERROR_SHARING_VIOLATION && (m.access & DELETE) != 0) {
    // Another program held an existing partial file, without sharing deletion, before this
    // run opened it, and still holds it after the retries: resume without DELETE access. The
    // finishing steps then fall back to the name (retried the same way), and if that program
    // still holds the file then, the removal of the partial name fails as it reports.
    err = openLeaf(toHandle(fd_), name, m.access & ~DELETE, m.disposition, options, h);
  }
  if (err != 0) return resolveError("open", name, err);
  // The reparse point itself was opened, not its target: refuse it, as a link is refused.
  if (isNameSurrogate(h.get())) return resolveError("open", name, kReparse);
  return OpenFile(fromHandle(h.release()), std::string(name));
}

Error ConfinedDir::link(std::string_view existing, std::string_view newName) const {
  return setNewName(toHandle(fd_), "link", FILE_READ_ATTRIBUTES, FileLinkInformation, existing,
                    newName);
}

Error ConfinedDir::rename(std::string_view oldName, std::string_view newName) const {
  return setNewName(toHandle(fd_), "rename", DELETE | FILE_READ_ATTRIBUTES, FileRenameInformation,
                    oldName, newName);
}

Error ConfinedDir::remove(std::string_view name) const {
  Parent p;
  if (int err = resolveParent(toHandle(fd_), name, p)) return resolveError("remove", name, err);
  if (p.leaf.empty()) return sysError("remove", name, ERROR_ACCESS_DENIED);  // the directory itself
  Handle h;
  if (int err = openAt(p.dir, p.leaf, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h)) {
    return resolveError("remove", name, err);
  }
  // The entry goes when its last handle closes; a directory must be empty.
  FILE_DISPOSITION_INFO del{TRUE};
  if (!::SetFileInformationByHandle(h.get(), FileDispositionInfo, &del, sizeof del)) {
    return sysError("remove", name, lastError());
  }
  return {};
}

Error ConfinedDir::linkOpen(const OpenFile& file, std::string_view name,
                            std::string_view newName) const {
  if (int err =
          giveName(toHandle(fd_), toHandle(file.nativeHandle()), FileLinkInformation, newName)) {
    return pairResolveError("link", name, newName, err);
  }
  return {};
}

// A handle opened without DELETE access (see openFile) can neither rename nor remove: the name
// is reopened for those, as rename and remove do.
Error ConfinedDir::renameOpen(const OpenFile& file, std::string_view name,
                              std::string_view newName) const {
  int err = giveName(toHandle(fd_), toHandle(file.nativeHandle()), FileRenameInformation, newName);
  if (err == ERROR_ACCESS_DENIED) return rename(name, newName);
  if (err != 0) return pairResolveError("rename", name, newName, err);
  return {};
}

Error ConfinedDir::removeOpen(const OpenFile& file, std::string_view name) const {
  int err = markDeleted(toHandle(file.nativeHandle()));
  if (err == ERROR_ACCESS_DENIED) return remove(name);
  if (err != 0) return sysError("remove", name, err);
  return {};
}

Error ConfinedDir::close() {
  if (fd_ < 0) return {};
  HANDLE h = toHandle(fd_);
  fd_ = -1;
  if (!::CloseHandle(h)) return sysError("close", path_, lastError());
  return {};
}

}  // namespace quillmere
