/*
 * Reads a price list as CSV or JSON into Products, passing each row through the one checker shared
 * by both formats, and lists every problem by line or item. ParseCatalogue then refuses a memory
 * that is repeated for overlapping scale sets. It drops all products once any error is found, so a
 * file is taken whole or not at all, and sorts the rest by memory. The writers produce the same
 * columns that the readers accept. AsRead builds a scale's encoding state to predict what a scale
 * will hand back for a name or shop line.
 */
#include "hall/catalogue.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "encoding/char_tables.h"
#include "encoding/conversions.h"
#include "encoding/windows1256.h"
#include "hall/sale_rows.h"

namespace scalelink::hall {

const char* const kCatalogueColumns = "memory,name,price,type,gprice,gweight,scales";

bool IsIPv4(const std::string& text) {
  in_addr a{};
  // inet_pton returns 1 only for a dotted-quad IPv4 text. It returns 0 for anything else, such as
  // a host name.
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

namespace {

// Text longer than a scale holds, or with characters it cannot show (they would go as blanks).
void TextProblems(const char* what, const std::string& text, std::size_t chars,
                  std::vector<std::string>& errors) {
  const std::vector<std::uint8_t> codes = encoding::Utf8ToWindows1256(text);
  // The length check counts Windows-1256 codes, so it counts characters the scale stores, not
  // UTF-8 bytes.
  if (codes.size() > chars) {
    errors.push_back(std::string(what) + " \"" + text + "\" has " + std::to_string(codes.size()) +
                     " characters, a scale holds " + std::to_string(chars));
  }
  const encoding::ByteTable toScale = encoding::PcToScaleTableFor(0);
  std::string unshown;
  std::string_view rest = text;
  // Each code is paired with the next UTF-8 character of the text so that the message can quote
  // the character itself. A non-blank code that the table from PcToScaleTableFor(0) maps to the
  // scale's blank is listed as unshown.
  for (const std::uint8_t code : codes) {
    const std::string_view one = encoding::Utf8Head(rest, 1);
    rest.remove_prefix(one.size());
    if (code != ' ' && toScale[code] == encoding::kScaleSpace)
      unshown += " \"" + std::string(one) + "\"";
  }
  if (!unshown.empty()) {
    errors.push_back(std::string(what) + " \"" + text +
                     "\" has characters a scale cannot show:" + unshown);
  }
}

const std::vector<std::string> kRequired = {"memory", "name", "price", "type"};
const std::set<std::string> kKnown = {"memory", "name",    "price", "type",
                                      "gprice", "gweight", "scales"};

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// A whole number in [low, high] from text; none for anything else.
std::optional<std::int64_t> WholeNumber(const std::string& text, std::int64_t low,
                                        std::int64_t high) {
  // Only digits are allowed, so a sign, a decimal point or blanks are refused. The 12-digit cap
  // keeps stoll far below int64 overflow. Leading zeros pass, so "007" gives 7.
  if (text.empty() || text.size() > 12 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const std::int64_t value = std::stoll(text);
  if (value < low || value > high) return std::nullopt;
  return value;
}

// One row's fields by column name, checked into a product; problems go to errors.
Product CheckRow(const std::map<std::string, std::string>& fields,
                 std::vector<std::string>& errors) {
  Product p;
  const auto field = [&](const char* name) {
    const auto at = fields.find(name);
    return at == fields.end() ? std::string() : Trim(at->second);
  };
  const auto number = [&](const char* name, std::int64_t high, const std::string& range) {
    const std::string text = field(name);
    // A bad number adds one message and gives 0, so checking goes on and every problem in the row
    // is reported.
    const auto value = WholeNumber(text, 0, high);
    if (!value) errors.push_back(std::string(name) + " \"" + text + "\" is not " + range);
    return value.value_or(0);
  };
  p.Memory = static_cast<int>(number("memory", kLastMemory, "a whole number 0 to 770"));
  p.Price = number("price", kMaxUnitPrice, "a whole number 0 to 99999");
  const std::string type = field("type");
  // The type accepts either a word or the digit of the scale's memory type.
  if (type == "weight" || type == "0") {
    p.Type = 0;
  } else if (type == "count" || type == "1") {
    p.Type = 1;
  } else {
    errors.push_back("type \"" + type + "\" is not weight or count");
  }
  for (const char* g : {"gprice", "gweight"}) {
    // An empty or missing gprice or gweight stays unset. It is not checked and not set to 0.
    if (field(g).empty()) continue;
    const std::int64_t v = number(g, kMaxGValue, "a whole number 0 to 4294967295");
    (std::string(g) == "gprice" ? p.GPrice : p.GWeight) = v;
  }
  // The scale stores GPrice and GWeight together: one given means the other is 0.
  if (p.GPrice || p.GWeight) {
    if (!p.GPrice) p.GPrice = 0;
    if (!p.GWeight) p.GWeight = 0;
  }
  // Fields are trimmed of whitespace by the field lambda, then of spaces again, before the empty
  // and length checks.
  p.Name = std::string(encoding::TrimSpaces(field("name")));
  if (p.Name.empty()) errors.push_back("the name is empty");
  TextProblems("name", p.Name, kNameChars, errors);
  // The scales field is split on blanks and commas, and duplicates are dropped before each address
  // is checked.
  p.Scales = SplitScales(field("scales"));
  for (const std::string& ip : p.Scales) {
    if (!IsIPv4(ip)) errors.push_back("scale \"" + ip + "\" is not an IP address");
  }
  return p;
}

bool Overlap(const Product& a, const Product& b) {
  // An empty list means every scale, so it overlaps any other product with the same memory.
  if (a.Scales.empty() || b.Scales.empty()) return true;
  for (const std::string& ip : a.Scales) {
    if (std::find(b.Scales.begin(), b.Scales.end(), ip) != b.Scales.end()) return true;
  }
  return false;
}

// Splits one CSV record (RFC 4180 quoting) starting at pos; pos ends past its line break.
std::vector<std::string> CsvRecord(std::string_view text, std::size_t& pos, bool& badQuote) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  while (pos < text.size()) {
    // A quote toggles quoting wherever it appears. Inside quotes, a doubled quote adds one quote,
    // and commas and line breaks are kept. For example, a,"b,""c""" gives a and b,"c".
    const char c = text[pos++];
    if (quoted) {
      if (c != '"') {
        fields.back() += c;
      } else if (pos < text.size() && text[pos] == '"') {
        fields.back() += '"';
        ++pos;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      break;
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  // True when the text ended inside an open quote. The record still holds everything read up to
  // that point.
  badQuote = quoted;
  return fields;
}

CatalogueFile ParseCsv(std::string_view text) {
  CatalogueFile file;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark
  std::size_t pos = 0;
  int line = 0;
  std::vector<std::string> header;
  bool badQuote = false;
  // Blank lines before the header are skipped. line counts records, and one record may span
  // several physical lines inside quotes.
  while (pos < text.size() && header.empty()) {
    ++line;
    header = CsvRecord(text, pos, badQuote);
    if (header.size() == 1 && Trim(header[0]).empty()) header.clear();
  }
  for (std::string& h : header) h = Trim(h);
  std::vector<std::string> headerErrors;
  for (const std::string& h : header) {
    if (!kKnown.count(h)) headerErrors.push_back("unknown column \"" + h + "\"");
    // A repeated column is reported once for each time it appears.
    if (std::count(header.begin(), header.end(), h) > 1) {
      headerErrors.push_back("column \"" + h + "\" given twice");
    }
  }
  for (const std::string& r : kRequired) {
    if (std::find(header.begin(), header.end(), r) == header.end()) {
      headerErrors.push_back("no column \"" + r + "\"");
    }
  }
  // With a bad header no row can be mapped to columns, so reading stops here.
  if (!headerErrors.empty()) {
    for (const std::string& e : headerErrors) {
      file.Errors.push_back("line " + std::to_string(line) + " (header): " + e);
    }
    return file;
  }
  std::vector<std::pair<int, Product>> rows;
  while (pos < text.size()) {
    ++line;
    const std::vector<std::string> fields = CsvRecord(text, pos, badQuote);
    // Blank rows are skipped, but each still advances the line count.
    if (fields.size() == 1 && Trim(fields[0]).empty()) continue;
    std::vector<std::string> errors;
    if (badQuote) errors.push_back("a quote is not closed");
    if (fields.size() != header.size()) {
      errors.push_back(std::to_string(fields.size()) + " fields, the header names " +
                       std::to_string(header.size()));
    }
    std::map<std::string, std::string> byName;
    // Even when the field count is wrong, the fields that can be matched are still checked, so
    // their problems are listed too.
    for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) {
      byName[header[i]] = fields[i];
    }
    Product p = CheckRow(byName, errors);
    for (const std::string& e : errors) {
      file.Errors.push_back("line " + std::to_string(line) + ": " + e);
    }
    if (errors.empty()) file.Products.push_back(std::move(p));
  }
  return file;
}

CatalogueFile ParseJson(std::string_view text) {
  CatalogueFile file;
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    file.Errors.push_back(std::string("not JSON: ") + e.what());
    return file;
  }
  if (!doc.is_array()) {
    file.Errors.push_back("not a list of products");
    return file;
  }
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const nlohmann::json& item = doc[i];
    const std::string where = "item " + std::to_string(i + 1) + ": ";
    if (!item.is_object()) {
      file.Errors.push_back(where + "not an object");
      continue;
    }
    std::vector<std::string> errors;
    std::map<std::string, std::string> fields;
    // Values are turned into text so that CheckRow applies the same rules as for CSV. Numbers that
    // are negative, fractional or Boolean are dumped as text and then refused with that text
    // quoted. A null counts as not given.
    for (const auto& [key, value] : item.items()) {
      if (!kKnown.count(key)) {
        errors.push_back("unknown key \"" + key + "\"");
      } else if (value.is_string()) {
        fields[key] = value.get<std::string>();
      } else if (key == "scales" && value.is_array()) {
        std::string joined;
        // A non-string entry becomes "?", which then fails the IP check.
        for (const auto& ip : value) joined += (ip.is_string() ? ip.get<std::string>() : "?") + " ";
        fields[key] = joined;
      } else if (value.is_number_unsigned()) {
        fields[key] = std::to_string(value.get<std::uint64_t>());
      } else if (!value.is_null()) {
        fields[key] = value.dump();  // refused as "not a whole number" with its text
      }
    }
    for (const std::string& r : kRequired) {
      // contains sees a key even when its value is null. An empty required field is still reported
      // by CheckRow.
      if (!item.contains(r)) errors.push_back("no \"" + r + "\"");
    }
    Product p = CheckRow(fields, errors);
    for (const std::string& e : errors) file.Errors.push_back(where + e);
    if (errors.empty()) file.Products.push_back(std::move(p));
  }
  return file;
}

}  // namespace

bool Product::SameRecord(const Product& other) const {
  // The name last: it is the one that takes a comparison of bytes.
  return Memory == other.Memory && Price == other.Price && Type == other.Type &&
         GPrice == other.GPrice && GWeight == other.GWeight && Name == other.Name;
}

bool Product::AppliesTo(const std::string& ip) const {
  return Scales.empty() || std::find(Scales.begin(), Scales.end(), ip) != Scales.end();
}

CatalogueFormat GuessFormat(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Only the first non-blank character decides. Empty or all-blank text counts as CSV.
  return first != std::string_view::npos && text[first] == '[' ? CatalogueFormat::Json
                                                               : CatalogueFormat::Csv;
}

CatalogueFile ParseCatalogue(std::string_view text, CatalogueFormat format) {
  CatalogueFile file = format == CatalogueFormat::Json ? ParseJson(text) : ParseCsv(text);
  // A memory may repeat only for scales that do not overlap: each scale gets one product there.
  for (std::size_t i = 0; i < file.Products.size(); ++i) {
    // Each product is compared only with those before it, and only the first clash is reported.
    // Memory 5 for scale set {A} and again for {B} is allowed. Memory 5 for {A} and for no scales
    // is refused.
    for (std::size_t j = 0; j < i; ++j) {
      const Product& a = file.Products[j];
      const Product& b = file.Products[i];
      if (a.Memory == b.Memory && Overlap(a, b)) {
        file.Errors.push_back("memory " + std::to_string(b.Memory) + " (\"" + b.Name +
                              "\") is given twice for the same scale(s), also as \"" + a.Name +
                              "\"");
        break;
      }
    }
  }
  // Any error anywhere leaves no products, so the caller cannot replace the catalogue with part of
  // a file.
  if (!file.Errors.empty()) file.Products.clear();
  // A stable sort keeps the file's order among products that share a memory.
  std::stable_sort(file.Products.begin(), file.Products.end(),
                   [](const Product& a, const Product& b) { return a.Memory < b.Memory; });
  return file;
}

const char* TypeName(int type) {
  return type == 1 ? "count" : "weight";
}

std::string ScalesText(const std::vector<std::string>& scales) {
  std::string text;
  // Joined with single spaces, which SplitScales splits back into the same list.
  for (const std::string& ip : scales) text += (text.empty() ? "" : " ") + ip;
  return text;
}

std::vector<std::string> SplitScales(std::string_view text) {
  std::vector<std::string> scales;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Spaces, tabs and commas all separate addresses. Repeats keep only their first place, so "a,
    // b a" gives a and b.
    const auto start = text.find_first_not_of(" \t,", pos);
    if (start == std::string_view::npos) break;
    const auto end = text.find_first_of(" \t,", start);
    std::string ip(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (std::find(scales.begin(), scales.end(), ip) == scales.end()) scales.push_back(ip);
    pos = end == std::string_view::npos ? text.size() : end;
  }
  return scales;
}

std::string CatalogueCsv(const std::vector<Product>& products) {
  std::string out = std::string(kCatalogueColumns) + "\n";
  const auto optional = [](const std::optional<std::int64_t>& v) {
    return v ? std::to_string(*v) : std::string();
  };
  for (const Product& p : products) {
    // Columns are in the order of kCatalogueColumns. An unset GPrice or GWeight leaves an empty
    // cell, which the reader takes as not given.
    out += std::to_string(p.Memory) + "," + CsvField(p.Name) + "," + std::to_string(p.Price) + "," +
           TypeName(p.Type) + "," + optional(p.GPrice) + "," + optional(p.GWeight) + "," +
           CsvField(ScalesText(p.Scales)) + "\n";
  }
  return out;
}

std::string CatalogueJson(const std::vector<Product>& products) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Product& p : products) {
    nlohmann::ordered_json item{
        {"memory", p.Memory}, {"name", p.Name}, {"price", p.Price}, {"type", TypeName(p.Type)}};
    // Unset optional fields and an empty scale list are left out, which the JSON reader treats as
    // not given.
    if (p.GPrice) item["gprice"] = *p.GPrice;
    if (p.GWeight) item["gweight"] = *p.GWeight;
    // Scales are written as one space-joined string, which ParseJson reads as a string and splits
    // again.
    if (!p.Scales.empty()) item["scales"] = ScalesText(p.Scales);
    list.push_back(std::move(item));
  }
  return list.dump(1) + "\n";
}

namespace {

// Text as a scale of this model hands back what was written to a field of `chars` characters:
// mapped as it stores it, blanks at both ends gone.
std::string AsRead(std::string_view text, std::int16_t model, std::size_t chars) {
  encoding::EncodingState state;
  state.ModelCode = model;
  // The text is stored through the model's encoding, then read back through the reverse table.
  // Characters the model keeps under another code come back changed.
  encoding::TextToScaleCodes(state, encoding::TrimSpaces(text), false);
  encoding::BuildScaleToPcTable(state);
  std::string read;
  // Text fields are numbered from 1. Reading every position up to chars picks up the blanks the
  // store left, and these are trimmed afterwards.
  for (std::size_t i = 1; i <= chars; ++i) {
    read += encoding::ScaleCodeToText(state, state.ScaleTextField(i));
  }
  return std::string(encoding::TrimSpaces(read));
}

}  // namespace

std::string NameAsRead(std::string_view name, std::int16_t model) {
  return AsRead(name, model, kNameChars);
}

std::string ShopTextProblem(std::string_view line) {
  std::vector<std::string> errors;
  TextProblems("line", std::string(encoding::TrimSpaces(line)), kShopTextChars, errors);
  std::string all;
  // Messages are joined with "; ". An empty result means the line fits the scale.
  for (const std::string& e : errors) all += (all.empty() ? "" : "; ") + e;
  return all;
}

std::string ShopTextAsRead(std::string_view line, std::int16_t model) {
  return AsRead(line, model, kShopTextChars);
}

}  // namespace scalelink::hall
