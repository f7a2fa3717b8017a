/*
 * Both routes to a selection end in selectGroups. readPlan loads the file, and decodePlan cuts out
 * the first JSON value, decodes it into a Plan and checks it against the catalog before handing
 * over its group IDs. selectGroups walks the catalog once, so the order and any repetition of the
 * result come from the catalog, not from the caller's IDs.
 */
#include "main/selection.h"

#include <unordered_set>

#include <simdjson.h>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/process.h"

namespace quillmere {

namespace {

constexpr int64_t kPlanLimit = 131072;

// A group belongs to a profile when its Tier is at most level, so "ultra" also takes what "large"
// takes. Level 0 still admits groups of tier 0, with the empty profile too.
struct Profile {
  const char* name;
  int64_t level;
  bool trial;
};
constexpr Profile kProfiles[] = {
    {"", 0, false},      {"trial", 0, true}, {"large", 1, false}, {"extra-large", 2, false},
    {"ultra", 3, false},
};

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the first JSON value in s (after leading white space), found by its brackets
// and strings; the whole rest when the value does not close.
size_t firstValueEnd(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isJsonSpace(s[i])) ++i;
  // Both bracket kinds share one depth count, since mismatched pairs are left to the parser.
  // Brackets inside strings don't count: {"a":"}"} x gives 9, the end of the object.
  if (i < s.size() && (s[i] == '{' || s[i] == '[')) {
    int depth = 0;
    bool inString = false;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (inString) {
        // The escaped character is skipped, or \" would seem to end the string.
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          inString = false;
        }
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return s.size();
  }
  // A scalar: up to the next white space.
  while (i < s.size() && !isJsonSpace(s[i])) ++i;
  return i;
}

struct Plan {
  int64_t Format = 0;
  std::string Catalog;
  std::vector<std::string> Groups;
};

Error decodePlanObject(std::string_view text, Plan& plan) {
  if (trimSpace(text).empty()) return Error::eof();
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto code = parser.parse(simdjson::padded_string(text)).get(root))
    return jsonSyntaxError(code);
  // A null plan decodes without error but leaves Format at 0, which decodePlan then rejects.
  if (root.is_null()) return {};
  simdjson::dom::object obj;
  if (root.get_object().get(obj) != simdjson::SUCCESS) {
    return errorf("json: cannot unmarshal %s into plan of type object", jsonTypeName(root));
  }
  for (auto field : obj) {
    switch (matchField(field.key, {"format", "catalog", "groups"})) {
      case 0:
        if (Error e = jsonInt(field.value, "format", plan.Format)) return e;
        break;
      case 1:
        if (Error e = jsonText(field.value, "catalog", plan.Catalog)) return e;
        break;
      case 2: {
        if (field.value.is_null()) break;
        simdjson::dom::array arr;
        if (field.value.get_array().get(arr) != simdjson::SUCCESS) {
          return jsonTypeMismatch(field.value, "groups", "array");
        }
        // A repeated "groups" key replaces the earlier list instead of adding to it; a null one
        // leaves it alone.
        plan.Groups.clear();
        for (auto item : arr) {
          if (Error e = jsonText(item, "groups", plan.Groups.emplace_back())) return e;
        }
        break;
      }
      default: return jsonUnknownField(field.key);
    }
  }
  return {};
}

}  // namespace

Result<Selection> selectGroups(const Catalog& catalog, const std::string& profile,
                               const std::vector<std::string>& ids) {
  std::unordered_set<std::string> requested;
  for (const std::string& id : ids) {
    if (id.empty() || !requested.insert(id).second)
      return Error::msg("duplicate or empty collection ID");
  }
  std::string normal = lowerUnicode(profile);
  for (char& c : normal) {
    if (c == ' ') c = '-';
  }
  const Profile* chosen = nullptr;
  for (const Profile& p : kProfiles) {
    if (normal == p.name) chosen = &p;
  }
  if (chosen == nullptr) return errorf("unknown profile %q", normal);

  Selection s;
  for (const Group& g : catalog.Groups) {
    // The erase stands before the condition so that it runs for every group. Inside the || it
    // could be skipped for a group already taken by tier, and that ID would remain in requested
    // and be reported as unknown.
    bool named = requested.erase(g.ID) > 0;
    if (named || g.Tier <= chosen->level || (chosen->trial && g.Trial)) {
      s.add(g);
    }
  }
  // Each ID left over matched no group of the catalog.
  if (!requested.empty() || s.Files.empty())
    return Error::msg("plan includes unknown collections or is empty");
  return s;
}

Result<Selection> decodePlan(const Catalog& catalog, std::string_view bytes) {
  size_t end = firstValueEnd(bytes);
  Plan plan;
  if (Error e = decodePlanObject(bytes.substr(0, end), plan)) return e;
  bool onlySpaceAfter = true;
  for (char c : bytes.substr(end)) onlySpaceAfter = onlySpaceAfter && isJsonSpace(c);
  if (!onlySpaceAfter || plan.Format != 1 || plan.Catalog != catalog.Hash) {
    return Error::msg("plan and catalog differ. Use the builder and plan from the same ZIP");
  }
  // With the empty profile, the plan's groups are joined by the tier 0 groups even if the plan
  // doesn't list them.
  return selectGroups(catalog, "", plan.Groups);
}

Result<Selection> readPlan(const Catalog& catalog, const std::string& path) {
  Result<std::optional<std::string>> bytes = readSmallFile(path, kPlanLimit);
  if (!bytes.ok()) return bytes.error();
  if (!bytes->has_value()) return Error::msg("plan must be a small JSON file");
  return decodePlan(catalog, **bytes);
}

}  // namespace quillmere
