#pragma once
// The hall's price list: one row per product memory (or per memory and group of scales), kept in
// the collector's database and brought onto every scale by the product sync. Files come in as
// CSV or JSON and are checked against what a scale can hold before anything is replaced.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scalelink::hall {

constexpr int kLastMemory = 770;
constexpr std::int64_t kMaxUnitPrice = 99999;
constexpr std::int64_t kMaxGValue = 4294967295;
constexpr std::size_t kNameChars = 15;

struct Product {
  int Memory = 0;
  std::string Name;  // UTF-8, trimmed
  std::int64_t Price = 0;
  int Type = 0;  // MemoryType: 0 sold by weight, 1 by count
  std::optional<std::int64_t> GPrice;
  std::optional<std::int64_t> GWeight;
  std::vector<std::string> Scales;  // empty: every scale
  bool operator==(const Product&) const = default;
  // The same record on the scale: everything but the scales it is meant for.
  bool SameRecord(const Product& other) const;
  bool AppliesTo(const std::string& ip) const;
};

// A file's rows, or every line that is wrong with it.
struct CatalogueFile {
  std::vector<Product> Products;
  std::vector<std::string> Errors;  // "line 4: price 100000 is not 0 to 99999"
};

enum class CatalogueFormat { Csv, Json };
// JSON when the text starts with '[' (after blanks), else CSV.
CatalogueFormat GuessFormat(std::string_view text);
// Reads and checks a whole file: name characters a scale cannot show, more than 15 characters,
// a price, type, memory or GPrice/GWeight out of range, an IP that is not one, and a memory
// given twice for scales that overlap. Every bad line is listed.
CatalogueFile ParseCatalogue(std::string_view text, CatalogueFormat format);

// "memory,name,price,type,gprice,gweight,scales"
extern const char* const kCatalogueColumns;
std::string CatalogueCsv(const std::vector<Product>& products);
std::string CatalogueJson(const std::vector<Product>& products);
// "weight" or "count".
const char* TypeName(int type);
std::string ScalesText(const std::vector<std::string>& scales);
std::vector<std::string> SplitScales(std::string_view text);
bool IsIPv4(const std::string& text);

// The name as a scale of this model hands it back after storing it: characters it keeps under
// another code read back as that one (Arabic kaf as keheh, hamza as yeh), trailing blanks gone.
std::string NameAsRead(std::string_view name, std::int16_t model);

// The two description lines a scale shows (shop name and closing message), for one scale or,
// with IP empty, for every scale without lines of its own.
constexpr std::size_t kShopTextChars = 48;
struct ShopTexts {
  std::string IP;
  std::string Line1;  // UTF-8, trimmed
  std::string Line2;
  bool SameLines(const ShopTexts& other) const {
    return Line1 == other.Line1 && Line2 == other.Line2;
  }
};
// What is wrong with a line for a scale (characters it cannot show, longer than 48), or "".
std::string ShopTextProblem(std::string_view line);
// The line as a scale of this model hands it back: mapped as it stores it, trimmed.
std::string ShopTextAsRead(std::string_view line, std::int16_t model);

// What the collector last wrote to a scale's memory and read back equal.
struct SyncedMemory {
  std::string IP;
  Product Written;  // Scales unused
  std::string VerifiedAt;
};

// A scale's sync state as the collector last recorded it.
struct ScaleSyncRecord {
  std::string IP;
  std::string LastError;  // empty when the last attempt went through
  std::int64_t Written = 0;
  std::string UpdatedAt;
};

// The catalogue side of the hall's database, per hall. StoreError from any call.
class CatalogueStore {
 public:
  virtual ~CatalogueStore() = default;
  // Replaces the hall's whole catalogue in one transaction.
  virtual void ReplaceCatalogue(const std::vector<Product>& products) = 0;
  // Ordered by memory, then as imported.
  virtual std::vector<Product> Catalogue() = 0;
  virtual std::vector<SyncedMemory> Synced() = 0;
  // In one transaction: a flush to disk per memory would bound the sync by the disk.
  virtual void MarkSynced(const std::vector<SyncedMemory>& memories) = 0;
  virtual void ForgetSynced(const std::string& ip, int memory) = 0;
  virtual std::vector<ScaleSyncRecord> ScaleSync() = 0;
  virtual void RecordScaleSync(const ScaleSyncRecord& record) = 0;
  // Sets the lines for these scales; for none, for every scale (dropping every scale's own).
  virtual void SetShopTexts(const std::vector<std::string>& scales, const ShopTexts& texts) = 0;
  // The hall's lines (IP empty: for every scale), or, with synced, per scale what was written
  // and read back equal.
  virtual std::vector<ShopTexts> ShopTextList(bool synced) = 0;
  virtual void MarkShopTextsSynced(const ShopTexts& texts) = 0;
};

}  // namespace scalelink::hall
