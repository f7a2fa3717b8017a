#include "papers/papers.h"

#include <filesystem>
#include <new>

#include <gtest/gtest.h>

#include "base/hexsum.h"
#include "library/library.h"
#include "papers/fixtures.h"
#include "papers/search.h"
#include "papers/shards.h"
#include "platform/path.h"
#include "support/capture.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::paperFixture;

constexpr char kNoMatch[] = "this ID has no match in the local files. Coverage and versions vary";
constexpr char kPdfCheck[] = "paper failed its ID, PDF signature or SHA-256 check";

// A destination with a Library folder and a catalog of the paper collections placed in it.
class PaperCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(library()); }

  std::string library() const { return tmp.sub("Library"); }

  // Lists a fixture shard in the catalog at its own path and, with bytes, places them there.
  void add(const std::string& rel, const std::optional<std::string>& bytes) {
    std::string collection = rel.substr(0, rel.find('/'));
    Group* group = nullptr;
    for (Group& g : catalog.Groups) {
      if (g.ID == collection) group = &g;
    }
    if (group == nullptr) {
      group = &catalog.Groups.emplace_back();
      group->ID = collection;
    }
    File f;
    f.Path = rel;
    f.Size = bytes ? static_cast<int64_t>(bytes->size()) : 1000;
    group->Files.push_back(f);
    if (bytes) {
      fs::create_directories(fs::path(library()) / collection);
      test::writeFile(library() + "/" + rel, *bytes);
    }
  }
  void add(const std::string& rel) { add(rel, paperFixture(rel)); }
  void addPdfShards() {
    for (int i = 0; i < 7; ++i) add("paper-pdf/pdf-00" + std::to_string(i) + ".parquet");
  }

  Error run(const std::string& command, const std::string& words, bool abstract = false,
            int64_t limit = 20) {
    test::ConsoleCapture capture;
    Error e = paperCommand(ctx, catalog, tmp.path(), command, words, abstract, limit);
    out = capture.out();
    return e;
  }
  std::string saved(const std::string& name) const {
    return "Saved " + joinPath(tmp.path(), "Library/Exports/" + name) +
           "\n";  // in the system's form
  }
  std::string exported(const std::string& name) const {
    return test::readFile(library() + "/Exports/" + name);
  }

  test::TempDir tmp;
  Catalog catalog;
  Context ctx;
  std::string out;
};

TEST_F(PaperCommandTest, PapersSearchesTheIndexOrElseTheSample) {
  add("paper-sample/sample.parquet");
  ASSERT_TRUE(run("papers", "sample paper").ok());
  EXPECT_EQ(out,
            "Searching the local sample.\n"
            "0704.0002   Sample paper two\n0704.0003   Sample paper three\n");

  add("paper-index/index.parquet");
  Error e = run("papers", "über quantenmechanik", true);
  ASSERT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(out, "2301.00001   Über die Quantenmechanik der Stöße\n    Eine Studie.\n");
}

TEST_F(PaperCommandTest, RefusalsBeforeAnyShardIsRead) {
  struct Case {
    const char* command;
    const char* words;
    const char* message;
  };
  const Case cases[] = {
      {"papers", "", "provide search terms or an arXiv ID"},
      {"text", "", "provide search terms or an arXiv ID"},
      {"papers", "anything", "download the arXiv index or the trial sample first"},
      {"text", "0707.3139v2",
       "use a paper ID without a version, such as 0707.3139 or hep-th/9901001"},
      {"pdf", "0707.3139 0707.3140",
       "use a paper ID without a version, such as 0707.3139 or hep-th/9901001"},
      {"text", "0707.3139", "no local text files. Add the relevant paper collection"},
      {"pdf", "0707.3139", "no local pdf files. Add the relevant paper collection"},
  };
  // Listed in the catalog but absent, and a file that is not a shard: neither counts.
  add("paper-index/index.parquet", std::nullopt);
  add("paper-pdf/pdf-000.parquet", std::nullopt);
  add("paper-pdf/README.md", "read me");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.words);
    Error e = run(c.command, c.words);
    EXPECT_EQ(e.text(), c.message);
    EXPECT_EQ(out, "");
  }
}

// An empty query fails before the library is touched; a versioned ID only after it was opened.
TEST_F(PaperCommandTest, TheLibraryIsOpenedAfterTheEmptyQueryCheck) {
  fs::remove(library());
  EXPECT_EQ(run("text", "").text(), "provide search terms or an arXiv ID");
  Error e = run("text", "0707.3139v2");
  EXPECT_TRUE(isNotFound(e)) << e.text();
}

TEST_F(PaperCommandTest, TextComesFromTheSampleThenTheTextShards) {
  add("paper-sample/sample.parquet");
  add("paper-text/text-000.parquet");
  add("paper-text/text-001.parquet");
  struct Case {
    const char* id;
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"0704.0002", "0704.0002.txt", "\\section{Sample} copy from the sample\n"},
      {"0706.0001", "0706.0001.txt", "Only in the second text shard\n"},
      {"hep-th/9901001", "hep-th-9901001.txt", "\\title{String duality}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Error e = run("text", c.id);
    ASSERT_TRUE(e.ok()) << e.text();
    EXPECT_EQ(out, saved(c.name));
    EXPECT_EQ(exported(c.name), c.text);
  }
}

// The first row of the ID decides: a bad digest is not rescued by a good copy further on.
TEST_F(PaperCommandTest, ATextRowWithAWrongDigestFailsAndWritesNothing) {
  add("paper-text/text-000.parquet");
  add("paper-text/text-001.parquet");
  EXPECT_EQ(run("text", "0705.0001").text(), "paper text failed its ID or SHA-256 check");
  EXPECT_EQ(run("text", "0999.0001").text(), kNoMatch);
  EXPECT_FALSE(fs::exists(library() + "/Exports/0705.0001.txt"));
}

TEST_F(PaperCommandTest, PdfExportsTheFirstRowOfTheHighestVersion) {
  addPdfShards();
  struct Case {
    const char* id;
    const char* name;   // empty: refused with message
    const char* start;  // of the content, or the message
  };
  const Case cases[] = {
      // Versions 1, 3, 2 and a second 3 in a later row group: the first 3 wins.
      {"0707.3139", "0707.3139v3.pdf", "%PDF-1.4\n% 0707.3139 v3\n"},
      {"0707.4000", "0707.4000v1.pdf", ""},                            // signature at byte 1019
      {"0708.0001", "0708.0001v2.pdf", "%PDF-1.4\n% 0708.0001 v2\n"},  // shorter than 1024
      {"0704.0001", "0704.0001v1.pdf", "%PDF-1.4\n% 0704.0001 v1\n"},  // the first shard
      {"hep-th/9901001", "hep-th-9901001v1.pdf", "%PDF-1.4\n% hep-th/9901001 v1\n"},
      {"math.AG/0501234", "math.AG-0501234v2.pdf", "%PDF-1.4\n% math.AG/0501234 v2\n"},
      {"0707.4001", "", kPdfCheck},  // signature at byte 1020
      {"0706.0001", "", kPdfCheck},  // wrong digest
      {"0705.0002", "", kNoMatch},   // only version 0
      {"0705.5000", "", kNoMatch},   // inside a shard's range, not in it
      {"0000.0001", "", kNoMatch},   // below every shard
      {"zz/9999999", "", kNoMatch},  // above every shard
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Error e = run("pdf", c.id);
    if (*c.name == '\0') {
      EXPECT_EQ(e.text(), c.start);
      EXPECT_EQ(out, "");
      continue;
    }
    ASSERT_TRUE(e.ok()) << e.text();
    EXPECT_EQ(out, saved(c.name));
    EXPECT_TRUE(exported(c.name).starts_with(c.start));
  }
  EXPECT_EQ(exported("0707.4000v1.pdf").find("%PDF-"), 1019u);
  // Only the exports above were written.
  EXPECT_EQ(std::distance(fs::directory_iterator(library() + "/Exports"), fs::directory_iterator()),
            6);
}

// The binary search opens only the shards it probes (the others are not Parquet at all here),
// and for an ID outside every range it reads their footers without decoding any page.
TEST_F(PaperCommandTest, PdfBinarySearchReadsOnlyTheProbedShards) {
  struct Case {
    const char* id;
    std::vector<int> probed;
    const char* want;  // the export, or the message
  };
  const Case cases[] = {
      {"0707.3139", {3}, "0707.3139v3.pdf"},
      {"0704.0001", {3, 1, 0}, "0704.0001v1.pdf"},
      {"hep-th/9901001", {3, 5, 6}, "hep-th-9901001v1.pdf"},
      {"0707.4000", {3, 5, 4}, "0707.4000v1.pdf"},
      {"0000.0001", {3, 1, 0}, kNoMatch},
      {"zz/9999999", {3, 5, 6}, kNoMatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    catalog = {};
    fs::remove_all(library());
    fs::create_directory(library());
    bool found = c.want != std::string_view(kNoMatch);
    for (int i = 0; i < 7; ++i) {
      std::string rel = "paper-pdf/pdf-00" + std::to_string(i) + ".parquet";
      std::string bytes = paperFixture(rel);
      bool probed = std::find(c.probed.begin(), c.probed.end(), i) != c.probed.end();
      if (!probed) {
        bytes.assign(bytes.size(), 'G');
      } else if (!found || i != c.probed.back()) {
        bytes = test::damagedData(bytes);  // only its footer is read
      }
      add(rel, bytes);
    }
    Error e = run("pdf", c.id);
    if (!found) {
      EXPECT_EQ(e.text(), kNoMatch);
      continue;
    }
    ASSERT_TRUE(e.ok()) << e.text();
    EXPECT_EQ(out, saved(c.want));
  }
}

// Without statistics every shard is walked in catalog order, and the first that holds the ID
// decides even though a later one has a higher version.
TEST_F(PaperCommandTest, PdfShardsWithoutStatisticsAreWalkedInOrder) {
  add("paper-pdf/nostats-a.parquet");
  add("paper-pdf/nostats-b.parquet");
  Error e = run("pdf", "0801.0001");
  ASSERT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(out, saved("0801.0001v1.pdf"));
  EXPECT_TRUE(exported("0801.0001v1.pdf").starts_with("%PDF-1.4\n% 0801.0001 v1\n"));
}

TEST_F(PaperCommandTest, ExportingTwiceKeepsOneFileAndNeverOverwritesAnEditedOne) {
  add("paper-sample/sample.parquet");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(run("text", "0704.0003").ok());
    EXPECT_EQ(out, saved("0704.0003.txt"));
  }
  test::writeFile(library() + "/Exports/0704.0003.txt", "edited\n");
  EXPECT_EQ(run("text", "0704.0003").text(),
            "Exports/0704.0003.txt already exists and differs. Move it aside to preserve it");
  EXPECT_EQ(out, "");
  EXPECT_EQ(exported("0704.0003.txt"), "edited\n");
}

TEST_F(PaperCommandTest, ShardProblemsAreReportedAsTheShardLayerGivesThem) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* message;
  };
  const std::string pdf0 = paperFixture("paper-pdf/pdf-000.parquet");
  bool made = true;  // false after a setup whose link this system did not make
  const Case cases[] = {
      {"size differs from the catalog",
       [&] {
         add("paper-pdf/pdf-000.parquet");
         add("paper-pdf/pdf-001.parquet");
         catalog.Groups[0].Files[1].Size += 1;
       },
       "file changed at paper-pdf/pdf-001.parquet. Run verify"},
      {"a directory at the shard's path",
       [&] {
         add("paper-pdf/pdf-000.parquet", std::nullopt);
         fs::create_directories(library() + "/paper-pdf/pdf-000.parquet");
       },
       "unsafe or non-regular file at paper-pdf/pdf-000.parquet"},
      {"a link at the shard's path",
       [&] {
         add("paper-pdf/pdf-001.parquet");
         add("paper-pdf/pdf-000.parquet", std::nullopt);
         made = test::makeFileLink("pdf-001.parquet", library() + "/paper-pdf/pdf-000.parquet");
       },
       "unsafe or non-regular file at paper-pdf/pdf-000.parquet"},
      {"a Parquet file without rows",
       [&] { add("paper-pdf/empty.parquet", paperFixture("misc/empty.parquet")); },
       "empty Parquet file"},
      {"not a Parquet file",
       [&] { add("paper-pdf/pdf-000.parquet", std::string(pdf0.size(), 'x')); },
       "not a Parquet file"},
  };
  test::Unmade unmade;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    catalog = {};
    fs::remove_all(library());
    fs::create_directory(library());
    made = true;
    c.setup();
    if (!made) {
      unmade.insert(c.name);
      continue;
    }
    EXPECT_EQ(run("pdf", "0704.0001").text(), c.message);
  }
  test::skipUnmade(unmade);
}

TEST_F(PaperCommandTest, CancellationStopsEveryCommandWithItsError) {
  add("paper-sample/sample.parquet");
  addPdfShards();
  ctx.cancel();
  // The binary search reads footers without testing the context; the walk of the one shard
  // it chose does.
  const std::pair<const char*, const char*> cases[] = {
      {"papers", "sample"}, {"text", "0704.0002"}, {"pdf", "0707.3139"}};
  for (const auto& [command, words] : cases) {
    SCOPED_TRACE(command);
    Error e = run(command, words);
    EXPECT_TRUE(isCanceled(e)) << e.text();
    EXPECT_EQ(out, command == std::string_view("papers") ? "Searching the local sample.\n" : "");
  }
}

TEST(OpenParquetTest, ProvesTheOpenFileAgainstTheCatalogSize) {
  test::TempDir tmp;
  fs::create_directories(tmp.sub("Library/paper-pdf"));
  std::string bytes = paperFixture("paper-pdf/pdf-000.parquet");
  test::writeFile(tmp.sub("Library/paper-pdf/pdf-000.parquet"), bytes);
  auto library = archiveRoot(tmp.path(), false);
  ASSERT_TRUE(library.ok()) << library.error().text();
  File entry;
  entry.Path = "paper-pdf/pdf-000.parquet";
  entry.Size = static_cast<int64_t>(bytes.size()) - 1;
  auto shard = openParquet(*library, entry);
  ASSERT_FALSE(shard.ok());
  EXPECT_EQ(shard.error().text(), "unexpected file size or type for paper-pdf/pdf-000.parquet");
  entry.Path = "paper-pdf/missing.parquet";
  shard = openParquet(*library, entry);
  EXPECT_TRUE(isNotFound(shard.error())) << shard.error().text();
}

// Every single damaged byte of a shard, footer included, gives a result or an error: never a
// crash, a hang, an unchecked export or a file left open.
TEST_F(PaperCommandTest, DamagedShardsNeverCrash) {
  struct Case {
    const char* rel;
    const char* command;
    const char* id;
    const char* name;
  };
  const Case cases[] = {
      {"paper-sample/sample.parquet", "text", "0704.0002", "0704.0002.txt"},
      {"paper-pdf/pdf-003.parquet", "pdf", "0707.3139", "0707.3139v3.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const std::string good = paperFixture(c.rel);
    add(c.rel);
    ASSERT_TRUE(run(c.command, c.id).ok());
    const std::string want = exported(c.name);
    const int handles = test::openHandleCount();
    ASSERT_GE(handles, 0);
    for (size_t at = 0; at < good.size(); ++at) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ 0x5a);
      test::writeFile(library() + "/" + c.rel, bad);
      if (run(c.command, c.id).ok()) {
        EXPECT_EQ(exported(c.name), want) << "damaged byte " << at;
      }
      // Only the absence of a crash matters for the search.
      run("papers", "paper", true).ignore();
    }
    EXPECT_EQ(test::openHandleCount(), handles);
  }
}

// A source whose reads fail as an allocation that cannot be made, once the footer is read.
class ExhaustedSource : public MemorySource {
 public:
  using MemorySource::MemorySource;
  Error readAt(int64_t offset, std::span<char> buf) override {
    if (exhausted) throw std::bad_alloc();
    return MemorySource::readAt(offset, buf);
  }
  bool exhausted = false;
};

TEST(GuardDecodingTest, AnAbruptFailureBecomesTheDecodeMessage) {
  constexpr char kDecode[] =
      "could not decode the local paper data. Run verify and check available RAM";
  EXPECT_EQ(guardDecoding([]() -> Error { throw std::bad_alloc(); }).text(), kDecode);
  EXPECT_EQ(guardDecoding([]() -> Error { throw std::length_error("vector"); }).text(), kDecode);
  EXPECT_EQ(guardDecoding([] { return Error::msg("plain"); }).text(), "plain");
  EXPECT_TRUE(guardDecoding([] { return Error(); }).ok());

  // The reader turns the failed allocation into its out-of-memory error; the command reports it
  // with the same message.
  std::string bytes = paperFixture("paper-index/index.parquet");
  ExhaustedSource source(bytes);
  auto file = ParquetFile::open(source);
  ASSERT_TRUE(file.ok()) << file.error().text();
  source.exhausted = true;
  Context ctx;
  auto body = [&] { return search(ctx, *file, "lattice", false, 20, [](std::string_view) {}); };
  EXPECT_TRUE(isOutOfMemory(body()));
  EXPECT_EQ(guardDecoding(body).text(), kDecode);
}

}  // namespace
}  // namespace quillmere
