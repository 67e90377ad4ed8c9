#pragma once
// Values of a late-bound call as JSON, the same for every host of the control that speaks JSON
// (the scripting shell's lines and the hall service's call endpoint): literals become Variants as
// an automation host's literals do, results and answer slots become JSON.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "interface/type_library.h"
#include "values/variant.h"

namespace scalelink::hall {

using Json = nlohmann::ordered_json;  // keys stay in the order they are written

// A JSON literal (number, text, true, false) as a host's literal: whole numbers take the
// narrowest kind that holds them (integer, long, else double), decimals are doubles, true is -1.
// std::invalid_argument for anything else (null, arrays, objects).
Variant LiteralValue(const Json& literal);

// Text whose characters are bytes: JSON text carries byte b as the character U+00bb. Text holding
// a character above U+00FF, or that is not UTF-8, has no byte form (nullopt).
std::optional<std::string> TextToBytes(std::string_view utf8);
std::string BytesToText(std::string_view bytes);

// Parameters that take frame text get one byte per character of the JSON text. Throws the
// control's RuntimeError when a character has no byte.
void TextArgumentsToBytes(const control::FuncDesc& function, std::vector<Variant>& args);

// A value as JSON: numbers as numbers (whole doubles without a fraction, singles by their
// shortest decimal form), Booleans as true/false, empty as null, text as a string (text that is
// not UTF-8 is taken as one character per byte).
Json ValueJson(const Variant& value);
// A member's result: null for none, {"type":...,"value":...} for a variant result.
Json ResultJson(const Variant& result, control::AutoType type);

}  // namespace scalelink::hall
