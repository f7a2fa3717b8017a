#pragma once
// The confined library: every file the program reads or writes beneath <destination>/Library
// goes through these operations on one ConfinedDir. Each call stands alone, so the fetch run's
// workers may share the handle. A name that escapes the library gives the ConfinedDir's error
// unchanged and touches nothing.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/confined_dir.h"

namespace quillmere {

inline constexpr char kLibraryFolder[] = "Library";
inline constexpr char kLockFile[] = ".quillmere.lock";
inline constexpr char kJournalFile[] = ".quillmere-verified.jsonl";

// Opens (with create, making it 0755) <destination>/Library; the caller owns the handle.
// Errors: the not-found error when it is missing and create is off; "Library must be a real
// directory" for a link, file or other entry there (nothing beneath it is opened).
Result<ConfinedDir> archiveRoot(const std::string& destination, bool create);

// The lstat information of a regular file at path, nothing when it (or a parent) is missing.
// Error: "unsafe or non-regular file at %s" (path as given) for any other kind of entry.
Result<std::optional<EntryInfo>> inspect(const ConfinedDir& library, std::string_view path);

// Proves (and with create, makes with 0755) every parent directory of path; the last
// component is not looked at. With create off a missing directory ends the walk with success.
// Error: "unsafe directory at %s" (the directory so far, "/"-separated) for a link or
// non-directory; other lstat and mkdir errors unchanged.
Error safeDirs(const ConfinedDir& library, std::string_view path, bool create);

// Opens a record file (the lock file, the journal) read-write, create, append, 0600; the
// caller owns and closes it. Errors: the inspect message; "unexpected links to %s" when it has
// a second hard link or its link count cannot be read (the file is then closed).
Result<OpenFile> openRecord(const ConfinedDir& library, std::string_view name);

// Writes name once (0644, flushed to stable storage): an existing identical file is accepted
// untouched, its modification time included; a different one gives "%s already exists and
// differs. Move it aside to preserve it". The parent directories must exist. The bytes are
// written under a temporary name beside name ("<name>.tmp-<hex>", created exclusively),
// flushed, and only then given name by a hard link (a rename that never replaces where links
// fail), so an interrupted save never leaves a short file at name; the temporary name is
// removed afterwards, and one left by a crash is ignored by later saves. A file that appears
// at name meanwhile is judged like one found there. Other errors: those of the file layer,
// naming the temporary name or the pair of names.
Error saveUnique(const ConfinedDir& library, std::string_view name, std::string_view bytes);

// For tests: a function that saveUnique calls right after it created a temporary file, before
// any byte is written (nullptr: none). A test process kills itself there to leave what a power
// cut would.
void setSaveUniqueHookForTest(void (*afterCreate)());

}  // namespace quillmere
