#pragma once
// What the host container offers a control: its property bag, change notification, event
// delivery and the control's size. A host implements HostSite; the control only calls it.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "values/variant.h"

namespace scalelink::platform {

class PropertyBag {
 public:
  virtual ~PropertyBag() = default;
  // The stored value, or defaultValue when the bag has no such key.
  virtual Variant ReadProperty(std::string_view name, const Variant& defaultValue) = 0;
  // Stores value; a bag may drop a value equal to its default.
  virtual void WriteProperty(std::string_view name, const Variant& value,
                             const Variant& defaultValue) = 0;
};

// A bag held in memory: what tests and short-lived hosts use.
class MemoryPropertyBag : public PropertyBag {
 public:
  Variant ReadProperty(std::string_view name, const Variant& defaultValue) override;
  void WriteProperty(std::string_view name, const Variant& value,
                     const Variant& defaultValue) override;
  bool Contains(std::string_view name) const;
  const std::map<std::string, Variant, std::less<>>& Values() const { return values_; }

 private:
  std::map<std::string, Variant, std::less<>> values_;
};

// The bag as text (JSON: each key with its value and kind), as a file or a host's stream keeps it,
// and back. BagFromText throws std::invalid_argument for text that is not such a bag.
std::string BagToText(const MemoryPropertyBag& bag);
MemoryPropertyBag BagFromText(std::string_view text);

// A bag kept in a JSON file, each key with its value and kind. Load() on construction when the
// file exists; Save() writes the file atomically (temporary file, then rename).
class FilePropertyBag : public PropertyBag {
 public:
  explicit FilePropertyBag(std::filesystem::path path);
  Variant ReadProperty(std::string_view name, const Variant& defaultValue) override;
  void WriteProperty(std::string_view name, const Variant& value,
                     const Variant& defaultValue) override;
  void Save() const;  // throws std::runtime_error when the file cannot be written
  // Throws std::runtime_error when Save() could not write the file (a missing or read-only
  // folder), so a host can refuse it before any work is done.
  void CheckWritable() const;

 private:
  std::filesystem::path path_;
  MemoryPropertyBag values_;
};

class HostSite {
 public:
  virtual ~HostSite() = default;
  virtual void PropertyChanged(std::string_view /*name*/) {}
  // Delivers an event to the host synchronously. Exceptions escape; use RaiseEventSafely.
  virtual void RaiseEvent(std::string_view /*name*/, const std::vector<Variant>& /*args*/) {}
  virtual void SetExtent(int /*widthTwips*/, int /*heightTwips*/) {}
};

// Raises an event and swallows whatever the host's handler throws: a failing handler must not
// break the control. Returns false when the handler threw.
bool RaiseEventSafely(HostSite& site, std::string_view name, const std::vector<Variant>& args);

}  // namespace scalelink::platform
