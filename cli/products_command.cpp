// `scalelink products`: the hall's price list in the collector's database. An import replaces
// the whole list, or changes nothing when any line is wrong; a running `scalelink collect`
// picks the new list up within seconds and brings it onto every scale.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"
#include "encoding/conversions.h"
#include "hall/catalogue.h"
#include "hall/product_sync.h"
#include "hall/sale_store.h"

namespace scalelink::cli {
namespace {

using namespace hall;

// Db, Hall and Format serve every subcommand. File serves import, Json serves export, and Line1,
// Line2 and Scales serve texts. Hall is set to DefaultHall() before parsing, so --hall only
// overrides it.
struct ProductsOptions {
  std::string Db = "sales.db";
  std::string Hall;
  std::string File;
  std::string Format;  // csv, json, or empty: by the file's name, else by its first character
  bool Json = false;
  std::string Line1, Line2, Scales;
};

// Passing - reads standard input to its end and cannot fail here. A file is read in binary so its
// bytes reach the parser unchanged. Returns false only when the file cannot be opened.
bool ReadAll(const std::string& path, std::string& text) {
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream all;
  all << file.rdbuf();
  text = all.str();
  return true;
}

// An explicit --format wins, then the ending of the file name, then GuessFormat on the text. The
// endings are compared case-sensitively, so prices.CSV and standard input (-) fall through to the
// content.
CatalogueFormat FormatOf(const ProductsOptions& o, const std::string& text) {
  if (o.Format == "json") return CatalogueFormat::Json;
  if (o.Format == "csv") return CatalogueFormat::Csv;
  const auto ends = [&](const char* tail) {
    const std::string t = tail;
    return o.File.size() >= t.size() && o.File.compare(o.File.size() - t.size(), t.size(), t) == 0;
  };
  if (ends(".json")) return CatalogueFormat::Json;
  if (ends(".csv")) return CatalogueFormat::Csv;
  return GuessFormat(text);
}

// The file is read and parsed in full before the store is opened, so a file with any problem never
// touches the database. Every problem is printed, not only the first, and ReplaceCatalogue
// receives only a list that parsed without errors.
int Import(const ProductsOptions& o) {
  std::string text;
  if (!ReadAll(o.File, text)) {
    std::fprintf(stderr, "scalelink products import: cannot read %s\n", o.File.c_str());
    return kExitRefusedFile;
  }
  const CatalogueFile file = ParseCatalogue(text, FormatOf(o, text));
  if (!file.Errors.empty()) {
    std::fprintf(stderr,
                 "scalelink products import: %s: %zu problem(s); the price list is unchanged:\n",
                 o.File.c_str(), file.Errors.size());
    for (const std::string& e : file.Errors) std::fprintf(stderr, "  %s\n", e.c_str());
    return kExitRefusedFile;
  }
  const auto store = OpenSaleStore(o.Db, StoreOptions{.Hall = o.Hall});
  store->ReplaceCatalogue(file.Products);
  std::printf("%zu product(s) imported into %s for hall %s\n", file.Products.size(),
              store->Path().c_str(), o.Hall.c_str());
  return 0;
}

// Used by export, list and status; only import and texts open the store without ReadOnly.
std::unique_ptr<SaleStore> OpenForReading(const ProductsOptions& o) {
  return OpenSaleStore(o.Db, StoreOptions{.ReadOnly = true, .Hall = o.Hall});
}

int Export(const ProductsOptions& o) {
  const std::vector<Product> products = OpenForReading(o)->Catalogue();
  std::fputs((o.Json ? CatalogueJson(products) : CatalogueCsv(products)).c_str(), stdout);
  return 0;
}

// An absent value prints as - so no column in List is left blank.
std::string Optional(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : "-";
}

int List(const ProductsOptions& o) {
  const auto store = OpenForReading(o);
  const std::vector<Product> products = store->Catalogue();
  std::printf("%6s  %-15s %6s %-6s %10s %10s  %s\n", "MEMORY", "NAME", "PRICE", "TYPE", "GPRICE",
              "GWEIGHT", "SCALES");
  for (const Product& p : products) {
    // PadRight is used instead of %-15s because printf counts bytes. Persian letters take two
    // bytes each in UTF-8, so printf would leave such a row short.
    std::printf("%6d  %s %6lld %-6s %10s %10s  %s\n", p.Memory, PadRight(p.Name, 15).c_str(),
                static_cast<long long>(p.Price), TypeName(p.Type), Optional(p.GPrice).c_str(),
                Optional(p.GWeight).c_str(),
                p.Scales.empty() ? "all" : ScalesText(p.Scales).c_str());
  }
  std::printf("%zu product(s)\n", products.size());
  // An empty IP marks the texts set for every scale.
  for (const ShopTexts& t : store->ShopTextList(false)) {
    std::printf("shop texts for %s: \"%s\" / \"%s\"\n", t.IP.empty() ? "every scale" : t.IP.c_str(),
                t.Line1.c_str(), t.Line2.c_str());
  }
  return 0;
}

int Status(const ProductsOptions& o) {
  const auto store = OpenForReading(o);
  PriceLists lists;
  lists.LoadRecords(*store);
  lists.SetCatalogue(store->Catalogue());
  lists.SetShopTexts(store->ShopTextList(false));
  // Scales that sold but were never written to are pending too.
  SaleFilter filter;
  filter.Hall = o.Hall;
  for (const ScaleTotals& t : store->Totals(filter)) {
    // The bare index is kept only for adding the IP to the lists' scales, so a scale with sales
    // but no records still gets a row from Status. A total with no IP is skipped.
    if (!t.IP.empty()) lists.Scales()[t.IP];
  }
  std::printf("%-15s %-8s %7s %7s  %s\n", "SCALE", "STATE", "PENDING", "WRITTEN", "LAST ERROR");
  for (const ScaleSyncStatus& s : lists.Status()) {
    std::printf("%-15s %-8s %7zu %7lld  %s\n", s.IP.c_str(), s.State.c_str(), s.Pending,
                static_cast<long long>(s.Written), s.LastError.c_str());
  }
  std::printf(
      "(from the database: a scale's memories are read back when it connects to the "
      "collector)\n");
  return 0;
}

// Sets the two lines for the hall or some scales; refused whole when either is wrong.
int Texts(const ProductsOptions& o) {
  // Every problem from both lines and from all scale IPs is gathered into one message, joined by
  // "; ". The database is opened only when no problem was found, so a refused call changes
  // nothing.
  std::string problems;
  const auto add = [&](const std::string& problem) {
    if (!problem.empty()) problems += (problems.empty() ? "" : "; ") + problem;
  };
  for (const auto& [which, line] : {std::pair{"LINE1", &o.Line1}, std::pair{"LINE2", &o.Line2}}) {
    const std::string problem = ShopTextProblem(*line);
    if (!problem.empty()) add(std::string(which) + ": " + problem);
  }
  const std::vector<std::string> scales = SplitScales(o.Scales);
  for (const std::string& ip : scales) {
    if (!IsIPv4(ip)) add("--scales: \"" + ip + "\" is not an IP address");
  }
  if (!problems.empty()) {
    std::fprintf(stderr, "scalelink products texts: %s; the shop texts are unchanged\n",
                 problems.c_str());
    return kExitUsage;
  }
  const auto store = OpenSaleStore(o.Db, StoreOptions{.Hall = o.Hall});
  // Both lines are stored with surrounding blanks trimmed. An empty scales list sets the lines for
  // every scale, and the message below says so.
  store->SetShopTexts(scales, {"", std::string(encoding::TrimSpaces(o.Line1)),
                               std::string(encoding::TrimSpaces(o.Line2))});
  std::printf("shop texts set for %s in %s for hall %s\n",
              scales.empty() ? "every scale" : ScalesText(scales).c_str(), store->Path().c_str(),
              o.Hall.c_str());
  return 0;
}

}  // namespace

// Counts characters, not bytes: every byte except a UTF-8 continuation byte (10xxxxxx) starts one.
// A three-letter Persian name is six bytes but counts 3, so 12 blanks bring it to 15. Text that is
// already as long or longer comes back unchanged, never cut.
std::string PadRight(const std::string& text, std::size_t chars) {
  std::size_t n = 0;
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n >= chars ? text : text + std::string(chars - n, ' ');
}

}  // namespace scalelink::cli

int RunProductsCommand(int argc, char** argv) {
  using namespace scalelink::cli;
  ProductsOptions o;
  o.Hall = DefaultHall();
  CLI::App app{
      "The hall's price list: `scalelink collect` writes it to every scale and reads it "
      "back.",
      "scalelink products"};
  // Called before any option is added, so the app's failures take one line and its help is
  // wrapped.
  ShortFailures(app);
  // import, export, list and status end with these four statuses. texts gets its own table without
  // kExitRefusedFile.
  const std::string exitStatuses =
      ExitStatusHelp({kExitDone, kExitUsage, kExitDatabase, kExitRefusedFile});
  app.footer(exitStatuses);
  // Exactly one subcommand is required; none, or two, is a refused command line.
  app.require_subcommand(1);
  // Adds the options every subcommand takes. A footer set before this call is kept, which is why
  // import and texts set theirs first.
  const auto common = [&](CLI::App* sub) {
    sub->add_option("--db", o.Db, "SQLite database file, or a postgresql:// URI")
        ->capture_default_str();
    sub->add_option("--hall", o.Hall, "the hall whose price list it is (default: host name)");
    if (sub->get_footer().empty()) sub->footer(exitStatuses);
  };
  auto* import = app.add_subcommand(
      "import", "Replace the price list with a CSV or JSON file (all of it, or nothing).");
  import->add_option("FILE", o.File, "the file (- for standard input)")->required();
  import->add_option("--format", o.Format, "csv or json (default: by the name or the content)")
      ->check(CLI::IsMember({"csv", "json"}));
  import->footer(
      "CSV: a header line naming memory,name,price,type and optionally\n"
      "gprice,gweight,scales. JSON: a list of objects with those keys.\n"
      "type is weight or count; scales: IPs separated by blanks (none: every scale).\n" +
      exitStatuses);
  common(import);
  auto* exportCmd = app.add_subcommand("export", "Print the price list as CSV (or --json).");
  exportCmd->add_flag("--json", o.Json, "as JSON");
  common(exportCmd);
  auto* list = app.add_subcommand("list", "Show the price list.");
  common(list);
  auto* status = app.add_subcommand("status", "Per scale: in sync, pending (how many), failing.");
  common(status);
  auto* texts =
      app.add_subcommand("texts", "Set the two lines a scale shows (shop name, closing message).");
  texts->add_option("LINE1", o.Line1, "the shop name")->required();
  texts->add_option("LINE2", o.Line2, "the closing message (\"\" for none)")->required();
  texts->add_option("--scales", o.Scales,
                    "only these scales: IPs separated by blanks (default: every scale)");
  texts->footer(
      "Each line: up to 48 characters the scales can show (Persian letters, digits,\n"
      "blank), centred on the scale. scalelink collect writes them and reads them back.\n"
      "Lines set for every scale replace the lines set for single scales.\n" +
      ExitStatusHelp({kExitDone, kExitUsage, kExitDatabase}));
  common(texts);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ParseEnded(app, e);
  }
  // A StoreError from any subcommand, raised while opening or querying, is printed and becomes
  // kExitDatabase. Other exceptions are not caught here.
  try {
    if (*import) return Import(o);
    if (*exportCmd) return Export(o);
    if (*list) return List(o);
    if (*status) return Status(o);
    if (*texts) return Texts(o);
  } catch (const scalelink::hall::StoreError& e) {
    std::fprintf(stderr, "scalelink products: %s\n", e.what());
    return kExitDatabase;
  }
  // Reached only when none of the five subcommands was parsed.
  return kExitUsage;
}
