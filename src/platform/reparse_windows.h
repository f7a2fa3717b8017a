#pragma once
// What the Windows layer makes of a reparse point, decided on its tag alone (declared apart so
// that tests can put every tag to it; Wine makes no reparse points at all). A name surrogate
// (IsReparseTagNameSurrogate: symbolic links, junctions, mount points and every other tag that
// redirects a name to another entry) is a link: never followed, never a directory, refused
// wherever a file or directory is needed. Every other tag (cloud files on demand, deduplicated
// files, compressed system files) marks the file or directory itself, which is used as it is.

#include <windows.h>

#include "platform/confined_dir.h"

namespace quillmere {

// Whether an entry with these attributes and reparse tag redirects its name (the tag counts
// only with FILE_ATTRIBUTE_REPARSE_POINT).
bool redirectsName(DWORD attributes, ULONG tag);

// The entry's type: a symbolic link for IO_REPARSE_TAG_SYMLINK, irregular for any other name
// surrogate, else a directory by its attribute, else by fileType (GetFileType's answer).
EntryType entryTypeOf(DWORD attributes, ULONG tag, DWORD fileType);

}  // namespace quillmere
