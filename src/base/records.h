#pragma once
// The catalog's records and the selection made of them, shared by every module.
// The catalog is loaded once per process and read-only afterwards. Every rule of the loader
// holds for them: paths are safe, relative, "/"-separated and begin with the collection ID;
// source indexes are valid; addresses are HTTPS; digests have 64 hexadecimal digits; a
// collection's Bytes is the sum of its files' sizes; paths are unique without regard to case.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/saturate.h"

namespace quillmere {

struct Source {
  std::string Name;
  std::string URL;
  std::string Rights;
  std::string Version;
};

struct File {
  std::string Path;  // "/"-separated, beginning with the collection ID and "/"
  int64_t Size = 0;
  std::string SHA;  // 64 hexadecimal digits
  std::string URL;  // "https://..."
  std::vector<std::string> Mirrors;
  int64_t Source = 0;  // index into the collection's Sources
  std::string Name;    // display name, may be empty
};

struct Group {
  std::string ID;
  std::string Title;
  std::string Note;
  std::string Use;
  int64_t Tier = 0;
  std::string Section;
  int64_t Bytes = 0;
  bool Trial = false;
  std::vector<File> Files;
  std::vector<Source> Sources;
};

// Collections referred to in order, as a selection holds them.
using GroupRefs = std::vector<std::reference_wrapper<const Group>>;

struct Catalog {
  std::string Edition;
  std::vector<Group> Groups;
  std::string Hash;  // SHA-256 of the decompressed JSON, as digest text
};

// The selected collections in catalog order, all their files in that order, and the sum of
// the collections' Bytes. Refers to the catalog's records rather than copying them (a large
// selection would hold its thousands of files twice more): the catalog, or whatever holds
// the records added, must outlive the selection.
struct Selection {
  GroupRefs Groups;
  std::vector<std::reference_wrapper<const File>> Files;
  int64_t Bytes = 0;

  // Appends a collection: the record, its files after those already held, its byte count
  // (a total beyond the 64-bit range stays at its largest value). g must outlive the selection.
  void add(const Group& g) {
    Groups.push_back(g);
    Files.insert(Files.end(), g.Files.begin(), g.Files.end());
    Bytes = saturatingAdd(Bytes, g.Bytes);
  }
  // A temporary would be gone before the selection is read.
  void add(const Group&& g) = delete;
};

}  // namespace quillmere
