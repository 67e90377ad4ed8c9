#pragma once
// The reference of the control's members for people: what `.help` answers in the shell, what
// docs/members.md holds and what tab completion offers. All of it is read from the type library
// description, the one place that knows the members.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console_protocol.h"

namespace scalelink::console {

// Every member of the default interface in interface order (a property once), the event, then
// the enumerations; one JSON object each.
Json MemberReference();
// The one of them with that name, matched without regard to case.
std::optional<Json> MemberReference(std::string_view name);

// {"help":[...]}
std::string HelpResult(const Json& entries);

// docs/members.md.
std::string MembersMarkdown();

// Completing the word before the cursor: the first word of a line is a member or a console
// command, the word after ".help" a member. `replace` characters before the cursor give way to
// `insert`; with several candidates that share nothing longer than what is typed, `candidates`
// lists them and nothing changes.
struct Completion {
  std::size_t replace = 0;
  std::string insert;
  std::vector<std::string> candidates;
};
Completion Complete(std::string_view typed);

}  // namespace scalelink::console
