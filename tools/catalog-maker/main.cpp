// Catalog maker: measures every file of a source description at its publisher and writes the
// catalog, and optionally a plan file for some of its collections.
//
//   quillmere-catalog-maker --source FILE --catalog OUT [--plan OUT --groups ID,ID,...]
//                           [--check-mirrors] [--via FROM=TO ...]
//
//   --source FILE     the source description (see maker.h)
//   --catalog OUT     the catalog JSON to write (replaced only when everything succeeded)
//   --plan OUT        a plan file (format 1) for the catalog, naming the --groups collections
//   --check-mirrors   measure every mirror too; each must serve the primary's bytes
//   --via FROM=TO     fetch addresses that begin with FROM from TO instead (a staging copy);
//                     the catalog keeps the published addresses
//
// Server certificates are checked as the program checks them (SSL_CERT_FILE / SSL_CERT_DIR
// name another trust store). Exit status 0 on success, 1 on any failure, 2 on a usage error.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "main/catalog.h"
#include "main/selection.h"
#include "maker.h"
#include "measure.h"
#include "transfer/client.h"

namespace quillmere {
namespace {

struct Args {
  std::string source, catalog, plan;
  std::vector<std::string> groups;
  std::vector<std::pair<std::string, std::string>> via;
  bool checkMirrors = false;
};

int usage() {
  std::cerr << "usage: quillmere-catalog-maker --source FILE --catalog OUT [--plan OUT --groups ID,ID,...]\n"
               "                               [--check-mirrors] [--via FROM=TO ...]\n";
  return 2;
}

bool parseArgs(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--check-mirrors") {
      a.checkMirrors = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (flag == "--source") {
      a.source = value;
    } else if (flag == "--catalog") {
      a.catalog = value;
    } else if (flag == "--plan") {
      a.plan = value;
    } else if (flag == "--groups") {
      a.groups = split(value, ',');
    } else if (flag == "--via" && value.find('=') != std::string::npos) {
      a.via.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    } else {
      return false;
    }
  }
  return !a.source.empty() && !a.catalog.empty() && a.plan.empty() == a.groups.empty();
}

Result<std::string> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errorf("cannot read %s", path);
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return errorf("cannot read %s", path);
  return ss.str();
}

// Writes beside the target and renames over it, so a reader never sees half a file.
Error writeReplacing(const std::string& path, const std::string& bytes) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.flush();
    if (!out) return errorf("cannot write %s", temp);
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) return errorf("cannot rename %s to %s: %s", temp, path, ec.message());
  return {};
}

Error make(const Args& a) {
  Result<std::string> text = readAll(a.source);
  if (!text.ok()) return text.error();
  Result<Catalog> source = readSource(*text);
  if (!source.ok()) return errorf("%s: %w", a.source, source.error());
  Catalog catalog = std::move(*source);

  Result<std::unique_ptr<Client>> client = makeClient();
  if (!client.ok()) return client.error();
  Measure measure = [&](const std::string& url) {
    for (const auto& [from, to] : a.via) {
      if (url.compare(0, from.size(), from) == 0) return measureUrl(**client, to + url.substr(from.size()));
    }
    return measureUrl(**client, url);
  };
  if (Error e = measureCatalog(catalog, measure, a.checkMirrors)) return e;

  std::string json = catalogJson(catalog);
  Result<Catalog> checked = decodeCatalog(json);
  if (!checked.ok()) return errorf("the catalog fails the program's checks (%w)", checked.error());
  std::string plan;
  if (!a.plan.empty()) {
    plan = planJson(checked->Hash, a.groups);
    Result<Selection> selection = decodePlan(*checked, plan);
    if (!selection.ok()) return errorf("the plan fails the program's checks (%w)", selection.error());
  }
  if (Error e = writeReplacing(a.catalog, json)) return e;
  if (!a.plan.empty()) {
    if (Error e = writeReplacing(a.plan, plan)) return e;
  }
  int64_t files = 0, bytes = 0;
  for (const Group& g : checked->Groups) {
    files += static_cast<int64_t>(g.Files.size());
    bytes += g.Bytes;
  }
  std::cout << format("%d collections, %d files, %d bytes; catalog SHA-256 %s\n",
                      static_cast<int64_t>(checked->Groups.size()), files, bytes, checked->Hash);
  return {};
}

}  // namespace
}  // namespace quillmere

int main(int argc, char** argv) {
  quillmere::Args args;
  if (!quillmere::parseArgs(argc, argv, args)) return quillmere::usage();
  if (quillmere::Error e = quillmere::make(args)) {
    std::cerr << "quillmere-catalog-maker: " << e.text() << "\n";
    return 1;
  }
  return 0;
}
