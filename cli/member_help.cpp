/*
 * Builds the member reference as JSON entries from the type library description: one entry per
 * method or property of the default interface, then one per event and one per enumeration.
 * MemberReference supplies these entries to `.help` lookups, to the markdown written for
 * docs/members.md and, through Names, to tab completion, so all three agree. Complete works on the
 * text before the cursor. It picks the pool of names by position (the first word, or the word
 * after ".help"), filters it by a case-blind prefix, and decides between inserting text and
 * listing candidates.
 */
#include "member_help.h"

#include <algorithm>
#include <cctype>

#include "interface/type_library.h"

namespace scalelink::console {

namespace {

using control::AutoType;
using control::AutoTypeName;
using control::FuncDesc;
using control::InterfaceDesc;
using control::TypeLibrary;

// Offered only when the first word of a line is completed, never after ".help".
constexpr std::string_view kCommands[] = {".help", ".pump", ".quit", ".wait"};

// The "byref" and "bytes" keys are present only when true; MembersMarkdown tests for them with
// contains, not by value.
Json Params(const std::vector<control::ParamDesc>& params) {
  Json list = Json::array();
  for (const auto& p : params) {
    Json param = {{"name", p.name}, {"type", AutoTypeName(p.type)}};
    if (p.byRef) param["byref"] = true;
    if (p.rawBytes) param["bytes"] = true;  // one character per byte, as frames travel
    list.push_back(std::move(param));
  }
  return list;
}

// A member with no result gets JSON null, which the markdown shows as "none".
Json Result(AutoType type) {
  return type == AutoType::None ? Json(nullptr) : Json(AutoTypeName(type));
}

// The method's call form in the shell: its name followed by each parameter name, separated by
// blanks.
std::string Words(std::string_view name, const std::vector<control::ParamDesc>& params) {
  std::string usage(name);
  for (const auto& p : params) usage += " " + std::string(p.name);
  return usage;
}

// A member's functions (a property's read and write share one identifier) as one entry.
Json Entry(const InterfaceDesc& iface, std::string_view name) {
  // Each function with this name is sorted by kind; any kind other than method or property read is
  // taken as the property write. If two share a kind, the later one is kept.
  const FuncDesc *method = nullptr, *get = nullptr, *put = nullptr;
  for (const FuncDesc& f : iface.functions) {
    if (f.name != name) continue;
    (f.kind == control::kMethod ? method : f.kind == control::kPropertyGet ? get : put) = &f;
  }
  // A method takes precedence; property read and write are only looked at when no method has this
  // name.
  if (method) {
    return {{"member", name},
            {"kind", "method"},
            {"dispid", method->dispid},
            {"params", Params(method->params)},
            {"result", Result(method->result)},
            {"usage", Json::array({Words(name, method->params)})}};
  }
  // Precondition: the name matches at least one function, which holds for names from MemberNames.
  const FuncDesc& any = get ? *get : *put;
  Json usage = Json::array();
  if (get) usage.push_back(std::string(name));
  // The write form names the put's first parameter, e.g. "Name = value"; at() throws if the put
  // has no parameters.
  if (put) usage.push_back(std::string(name) + " = " + std::string(put->params.at(0).name));
  return {{"member", name},
          {"kind", "property"},
          {"dispid", any.dispid},
          {"access", get && put ? "read write"
                     : get      ? "read"
                                : "write"},
          {"params", Params(put ? put->params : std::vector<control::ParamDesc>{})},
          {"result", Result(get ? get->result : AutoType::None)},
          {"usage", usage}};
}

// The whole reference is rebuilt on every call, so each Tab press reads the type library anew.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const Json& e : MemberReference()) names.push_back(e["member"].get<std::string>());
  return names;
}

// Compares byte by byte after tolower, so only single-byte letters match regardless of case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

// The order is fixed: interface members in MemberNames order, then events, then enumerations.
Json MemberReference() {
  const auto& library = TypeLibrary();
  Json entries = Json::array();
  for (std::string_view name : control::MemberNames(library.dispatch)) {
    entries.push_back(Entry(library.dispatch, name));
  }
  for (const FuncDesc& event : library.events.functions) {
    entries.push_back({{"member", event.name},
                       {"kind", "event"},
                       {"dispid", event.dispid},
                       {"params", Params(event.params)},
                       {"result", nullptr}});
  }
  for (const auto& e : library.enums) {
    Json values = Json::object();
    for (const auto& m : e.members) values[std::string(m.name)] = m.value;
    entries.push_back({{"member", e.name}, {"kind", "enum"}, {"values", values}});
  }
  return entries;
}

// Linear search; the first entry whose name matches is returned, in the same order as
// MemberReference().
std::optional<Json> MemberReference(std::string_view name) {
  for (const Json& e : MemberReference()) {
    if (control::SameName(e["member"].get<std::string>(), name)) return e;
  }
  return std::nullopt;
}

std::string HelpResult(const Json& entries) {
  return Json{{"help", entries}}.dump();
}

std::string MembersMarkdown() {
  const auto& library = TypeLibrary();
  std::string md =
      "# Members of " + std::string(library.coclass.name) +
      "\n\n"
      "Made by the build from the control's type library description (`members_doc`); a test "
      "fails\nwhen this file differs from what the build makes. `scalelink shell` answers `.help` "
      "and\n`.help Member` from the same description, and completes member names with Tab.\n\n"
      "Types: byte (8-bit unsigned), integer (16-bit), long (32-bit), single and double, boolean "
      "(true\nis -1, false 0), text, variant (a value of any of these kinds, or empty), and the "
      "enumerations\nbelow. In the shell, arguments are JSON literals converted to these types.\n";
  // Formats each parameter as `name` (type, flags), joined by commas; a list with no parameters
  // reads "none".
  const auto params = [](const Json& list) {
    std::string text;
    for (const Json& p : list) {
      if (!text.empty()) text += ", ";
      text += "`" + p["name"].get<std::string>() + "` (" + p["type"].get<std::string>() +
              (p.contains("byref") ? ", by reference" : "") +
              (p.contains("bytes") ? ", one character per byte" : "") + ")";
    }
    return text.empty() ? std::string("none") : text;
  };
  const auto forms = [](const Json& usage) {
    std::string text;
    for (const Json& form : usage)
      text += (text.empty() ? "`" : ", `") + form.get<std::string>() + "`";
    return text;
  };
  const auto type = [](const Json& result) {
    return result.is_null() ? std::string("none") : result.get<std::string>();
  };
  const Json entries = MemberReference();
  md += "\n## Methods and properties of `" + std::string(library.dispatch.name) +
        "`\n\n| Member | Kind | Dispatch id | Parameters | Result | In the shell |\n"
        "|---|---|---|---|---|---|\n";
  for (const Json& e : entries) {
    const std::string kind = e["kind"].get<std::string>();
    // This table takes methods and properties only; events and enumerations get their own tables
    // below.
    if (kind != "method" && kind != "property") continue;
    md += "| `" + e["member"].get<std::string>() + "` | " +
          (kind == "method" ? kind : "property, " + e["access"].get<std::string>()) + " | " +
          std::to_string(e["dispid"].get<long long>()) + " | " + params(e["params"]) + " | " +
          type(e["result"]) + " | " + forms(e["usage"]) + " |\n";
  }
  md += "\n## Event of `" + std::string(library.events.name) +
        "`\n\n| Member | Dispatch id | Parameters |\n|---|---|---|\n";
  for (const Json& e : entries) {
    if (e["kind"] != "event") continue;
    md += "| `" + e["member"].get<std::string>() + "` | " +
          std::to_string(e["dispid"].get<long long>()) + " | " + params(e["params"]) + " |\n";
  }
  md += "\n## Enumerations\n\n| Enumeration | Values |\n|---|---|\n";
  for (const Json& e : entries) {
    if (e["kind"] != "enum") continue;
    std::string values;
    // dump() writes each value as its JSON literal, e.g. a number without quotes.
    for (const auto& [name, value] : e["values"].items()) {
      values += (values.empty() ? "" : ", ") + ("`" + name + "` = " + value.dump());
    }
    md += "| `" + e["member"].get<std::string>() + "` | " + values + " |\n";
  }
  return md;
}

Completion Complete(std::string_view typed) {
  // The word is what follows the last blank, e.g. ".help Mo" gives word "Mo" and before ".help ".
  // A text ending in a blank gives an empty word, which every name matches.
  const auto blank = typed.find_last_of(" \t");
  const std::string_view word = blank == std::string_view::npos ? typed : typed.substr(blank + 1);
  const std::string_view before = typed.substr(0, typed.size() - word.size());
  std::vector<std::string> pool;
  // Only blanks before the word: it is the line's first word, so console commands join the member
  // names.
  if (before.find_first_not_of(" \t") == std::string_view::npos) {
    pool = Names();
    pool.insert(pool.end(), std::begin(kCommands), std::end(kCommands));
  } else {
    // ".help" and one blank or more, then the word.
    const auto first = before.find_first_not_of(" \t");
    const auto end = before.find_first_of(" \t", first);
    // Anything other than exactly ".help" followed by blanks, such as ".help Name x", gets no
    // completion, and the reader beeps.
    if (before.substr(first, end - first) != ".help" ||
        before.find_first_not_of(" \t", end) != std::string_view::npos) {
      return {};
    }
    pool = Names();
  }
  Completion c;
  for (const std::string& name : pool) {
    if (StartsWithNoCase(name, word)) c.candidates.push_back(name);
  }
  if (c.candidates.empty()) return {};
  // The longest start they share (without regard to case), in the spelling of the first.
  std::size_t common = c.candidates[0].size();
  for (const std::string& name : c.candidates) {
    std::size_t i = 0;
    while (i < common && i < name.size() &&
           std::tolower(static_cast<unsigned char>(name[i])) ==
               std::tolower(static_cast<unsigned char>(c.candidates[0][i]))) {
      ++i;
    }
    common = i;
  }
  // A single match replaces the typed word with its full spelling plus a blank, ready for the
  // first argument.
  if (c.candidates.size() == 1) {
    c.replace = word.size();
    c.insert = c.candidates[0] + " ";
    c.candidates.clear();
  } else if (common > word.size()) {
    c.replace = word.size();
    c.insert = c.candidates[0].substr(0, common);
    c.candidates.clear();
  }
  return c;
}

}  // namespace scalelink::console
