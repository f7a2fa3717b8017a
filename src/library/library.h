#pragma once
// The confined library: every file the program reads or writes beneath <destination>/Library
// goes through these operations on one ConfinedDir.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/confined_dir.h"

namespace quillmere {

inline constexpr char kLibraryFolder[] = "Library";
inline constexpr char kLockFile[] = ".quillmere.lock";
inline constexpr char kJournalFile[] = ".quillmere-verified.jsonl";

// Opens (with create, making it 0755) <destination>/Library. Errors: the not-found error when
// it is missing and create is off; "Library must be a real directory".
Result<ConfinedDir> archiveRoot(const std::string& destination, bool create);

// The lstat information of a regular file at path, nothing when it (or a parent) is missing.
// Error: "unsafe or non-regular file at %s" (path as given) for any other kind of entry.
Result<std::optional<EntryInfo>> inspect(const ConfinedDir& library, std::string_view path);

// Proves (and with create, makes with 0755) every parent directory of path. With create off a
// missing directory ends the walk with success. Error: "unsafe directory at %s".
Error safeDirs(const ConfinedDir& library, std::string_view path, bool create);

// Opens a record file (the lock file, the journal) read-write, create, append, 0600.
// Errors: the inspect message; "unexpected links to %s" when it has a second hard link.
Result<OpenFile> openRecord(const ConfinedDir& library, std::string_view name);

// Writes name once: an existing identical file is accepted untouched; a different one gives
// "%s already exists and differs. Move it aside to preserve it".
Error saveUnique(const ConfinedDir& library, std::string_view name, std::string_view bytes);

}  // namespace quillmere
