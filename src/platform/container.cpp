/*
 * Stores named Variant properties and their JSON form. MemoryPropertyBag keeps only values that
 * differ from the caller's default. BagToText writes each value as an object holding its kind and
 * value, and BagFromText reads those back, or plain JSON values, reporting every bad input as
 * invalid_argument. FilePropertyBag loads its file once in the constructor, edits the in-memory
 * bag, and Save writes a ".tmp" sibling that is then renamed over the file.
 */
#include "platform/container.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

namespace scalelink::platform {
namespace {

using nlohmann::json;

// The kinds FromJson compares, through KindName, against a stored kind name.
constexpr VariantKind kKinds[] = {VariantKind::Empty, VariantKind::Byte,   VariantKind::Integer,
                                  VariantKind::Long,  VariantKind::Single, VariantKind::Double,
                                  VariantKind::Text,  VariantKind::Boolean};

// JSON has no NaN or infinity; those travel as text.
json Number(double v) {
  // For example, NaN becomes the string "nan", and ReadNumber maps the three strings back.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return v;
}

// Accepts any JSON number, integer or float, or exactly one of the three special strings; any
// other string or type throws invalid_argument.
double ReadNumber(const json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<double>::infinity();
    if (s == "-inf") return -std::numeric_limits<double>::infinity();
    throw std::invalid_argument("not a number: " + s);
  }
  if (!v.is_number()) throw std::invalid_argument("not a number");
  return v.get<double>();
}

template <typename T>
T ReadInteger(const json& v) {
  // Only JSON integers pass. For example, ReadInteger<std::uint8_t> of 300 throws "out of range:
  // 300", and of 2.0 throws because 2.0 parses as a float.
  if (!v.is_number_integer()) throw std::invalid_argument("not an integer");
  const auto n = v.get<std::int64_t>();
  if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
    throw std::invalid_argument("out of range: " + std::to_string(n));
  }
  return static_cast<T>(n);
}

json ToJson(const Variant& v) {
  json value;
  switch (v.kind()) {
    case VariantKind::Empty:
      value = nullptr;
      break;
    case VariantKind::Byte:
      value = v.byte();
      break;
    case VariantKind::Integer:
      value = v.integer();
      break;
    case VariantKind::Long:
      value = v.long_();
      break;
    case VariantKind::Single:
      value = Number(v.single());
      break;
    case VariantKind::Double:
      value = Number(v.double_());
      break;
    case VariantKind::Text:
      value = v.text();
      break;
    case VariantKind::Boolean:
      value = v.boolean();
      break;
  }
  // The stored kind keeps Byte, Integer and Long apart, which a bare JSON number could not.
  return json{{"kind", std::string(KindName(v.kind()))}, {"value", std::move(value)}};
}

// A plain value as a person writes it ({"Model": 2}): its kind read from the JSON.
Variant FromPlainJson(const json& value) {
  if (value.is_null()) return Variant();
  if (value.is_boolean()) return Variant::Boolean(value.get<bool>());
  if (value.is_string()) return Variant::Text(value.get<std::string>());
  // Integers take the narrowest kind: 2 becomes Integer, 40000 becomes Long, and anything beyond
  // int32 throws out of range.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= std::numeric_limits<std::int16_t>::min() &&
        n <= std::numeric_limits<std::int16_t>::max()) {
      return Variant::Integer(static_cast<std::int16_t>(n));
    }
    return Variant::Long(ReadInteger<std::int32_t>(value));
  }
  // Non-integer numbers always become Double, never Single.
  if (value.is_number()) return Variant::Double(ReadNumber(value));
  throw std::invalid_argument("not a value: " + value.dump());
}

Variant FromJson(const json& entry) {
  if (!entry.is_object()) return FromPlainJson(entry);
  // A missing "kind" or "value", or a kind that is not a string, throws a json exception, which
  // BagFromText rewraps as invalid_argument.
  const std::string& kindName = entry.at("kind").get_ref<const std::string&>();
  const json& value = entry.at("value");
  for (VariantKind kind : kKinds) {
    if (KindName(kind) != kindName) continue;
    switch (kind) {
      case VariantKind::Empty:
        // An Empty kind with a non-null value breaks out of the switch and reaches the bad-value
        // throw below.
        if (!value.is_null()) break;
        return Variant();
      case VariantKind::Byte:
        return Variant::Byte(ReadInteger<std::uint8_t>(value));
      case VariantKind::Integer:
        return Variant::Integer(ReadInteger<std::int16_t>(value));
      case VariantKind::Long:
        return Variant::Long(ReadInteger<std::int32_t>(value));
      case VariantKind::Single:
        return Variant::Single(static_cast<float>(ReadNumber(value)));
      case VariantKind::Double:
        return Variant::Double(ReadNumber(value));
      case VariantKind::Text:
        // A value of the wrong JSON type makes get throw a json type error, rewrapped the same way
        // by BagFromText.
        return Variant::Text(value.get<std::string>());
      case VariantKind::Boolean:
        return Variant::Boolean(value.get<bool>());
    }
    throw std::invalid_argument("bad value for kind " + kindName);
  }
  throw std::invalid_argument("unknown kind \"" + kindName + "\"");
}

}  // namespace

Variant MemoryPropertyBag::ReadProperty(std::string_view name, const Variant& defaultValue) {
  auto it = values_.find(name);
  // Returns the stored value, or defaultValue when the name is absent.
  return it == values_.end() ? defaultValue : it->second;
}

// A value equal to its default is not kept (and a stale stored value is dropped with it), so a
// bag holds only what differs from the defaults.
void MemoryPropertyBag::WriteProperty(std::string_view name, const Variant& value,
                                      const Variant& defaultValue) {
  auto it = values_.find(name);
  // For example, writing 5 with default 5 removes any stored entry, while writing 6 then stores 6.
  if (value == defaultValue) {
    if (it != values_.end()) values_.erase(it);
  } else if (it != values_.end()) {
    it->second = value;
  } else {
    values_.emplace(std::string(name), value);
  }
}

bool MemoryPropertyBag::Contains(std::string_view name) const {
  return values_.find(name) != values_.end();
}

std::string BagToText(const MemoryPropertyBag& bag) {
  json doc = json::object();
  // nlohmann's default object keeps its keys sorted, so the text lists properties by name.
  for (const auto& [name, value] : bag.Values()) doc[name] = ToJson(value);
  // Text that is not valid UTF-8 is written with replacement characters rather than failing.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + '\n';
}

MemoryPropertyBag BagFromText(std::string_view text) {
  MemoryPropertyBag bag;
  try {
    // Parse errors and json type errors are std::exceptions caught below and rethrown as
    // invalid_argument, so callers catch one type.
    const json doc = json::parse(text.begin(), text.end());
    if (!doc.is_object()) throw std::invalid_argument("not a JSON object");
    for (const auto& [name, entry] : doc.items()) {
      const Variant value = FromJson(entry);
      // A default unlike the value, so that every stored entry is kept.
      bag.WriteProperty(name, value, value.IsEmpty() ? Variant::Boolean(false) : Variant());
    }
  } catch (const std::invalid_argument&) {
    // An invalid_argument passes through unchanged, keeping its own message.
    throw;
  } catch (const std::exception& e) {
    throw std::invalid_argument(e.what());
  }
  return bag;
}

FilePropertyBag::FilePropertyBag(std::filesystem::path path) : path_(std::move(path)) {
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked, leaves the bag empty.
  if (!std::filesystem::exists(path_, ec)) return;
  std::ifstream in(path_, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read property file " + path_.string());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  try {
    values_ = BagFromText(text);
  } catch (const std::exception& e) {
    // Any read failure becomes a runtime_error that names the file.
    throw std::runtime_error("corrupt property file " + path_.string() + ": " + e.what());
  }
}

Variant FilePropertyBag::ReadProperty(std::string_view name, const Variant& defaultValue) {
  return values_.ReadProperty(name, defaultValue);
}

void FilePropertyBag::WriteProperty(std::string_view name, const Variant& value,
                                    const Variant& defaultValue) {
  values_.WriteProperty(name, value, defaultValue);
}

void FilePropertyBag::CheckWritable() const {
  std::filesystem::path temporary = path_;
  temporary += ".tmp";
  std::error_code ec;
  const bool existed = std::filesystem::exists(temporary, ec);
  {
    // Probes the same ".tmp" path that Save uses; append mode leaves an existing temporary's
    // contents intact, and only a temporary this call created is removed.
    std::ofstream out(temporary, std::ios::binary | std::ios::app);
    if (!out) {
      throw std::runtime_error("cannot write property file " + path_.string() + " (its folder " +
                               "does not exist or cannot be written)");
    }
  }
  if (!existed) std::filesystem::remove(temporary, ec);
}

void FilePropertyBag::Save() const {
  std::filesystem::path temporary = path_;
  temporary += ".tmp";
  {
    // The complete text goes to the temporary first, so the real file is replaced only by the
    // rename after a successful write.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << BagToText(values_);
    out.flush();
    if (!out) throw std::runtime_error("cannot write property file " + temporary.string());
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path_, ec);
  if (ec) {
    // On a failed rename the temporary is removed and the existing file is left as it was.
    std::filesystem::remove(temporary, ec);
    throw std::runtime_error("cannot write property file " + path_.string());
  }
}

// Catches everything, non-std exceptions included, so a throwing host handler only turns the
// result to false.
bool RaiseEventSafely(HostSite& site, std::string_view name, const std::vector<Variant>& args) {
  try {
    site.RaiseEvent(name, args);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace scalelink::platform
