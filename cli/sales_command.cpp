// `scalelink sales`: reads back what `scalelink collect` stored, as a table or as CSV, with
// totals per hall and scale.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/shown_time.h"
#include "hall/sale_rows.h"
#include "hall/sale_selection.h"
#include "hall/sale_store.h"

namespace scalelink::cli {
namespace {

using namespace hall;

// Holds the parsed command line. An empty Since, Until, Scale or Hall means the option was not
// given, and RunSalesCommand tests each with empty(). Limit 0 lists all sales, and AfterId 0
// starts from the first.
struct SalesOptions {
  std::string Db = "sales.db";
  std::string Since;
  std::string Until;
  std::string Scale;
  std::string Hall;
  std::int64_t AfterId = 0;
  std::int64_t Limit = 1000;
  bool Csv = false;
  bool TotalsOnly = false;
  bool Utc = false;
};

// Fits 100 columns: a hall name longer than its column pushes its line on, nothing wraps. When a
// sale arrived is left to the CSV and the totals; the table shows when it was made.
void PrintSales(SaleQueries& store, const SaleSelection& selection, bool csv) {
  // The CSV header is written before any row, so a selection that matches nothing still yields a
  // file with its header line.
  if (csv) {
    std::printf("%s\n", kSaleRowColumns);
  } else {
    // These widths match the row format below field for field (ID 6 right, HALL 10 left, SCALE 15
    // left and so on), so a column changed in one must change in the other.
    std::printf("%6s %-10s %-15s %-10s %-5s %4s %-15s %4s %-3s %7s %7s\n", "ID", "HALL", "SCALE",
                "DATE", "TIME", "MEM", "PRODUCT", "INV", "BY", "PRICE", "WEIGHT");
  }
  // Each row is printed as ForEachSelected hands it over, with one printf per row and nothing
  // collected here first.
  ForEachSelected(store, selection, [csv](const StoredSale& row) {
    const SaleValues& s = row.Sale;
    if (csv) {
      std::printf("%s\n", SaleRowCsv(row).c_str());
    } else {
      // The product is padded by PadRight rather than a printf width, and Vazni picks the label:
      // nonzero is a sale by weight ("wt"), zero one by count ("cnt"). Price and weight go through
      // Number and are then right-aligned as strings.
      std::printf("%6lld %-10s %-15s %-10s %-5s %4d %s %4d %-3s %7s %7s\n",
                  static_cast<long long>(row.Id), row.Hall.c_str(), ScaleName(s.IP).c_str(),
                  row.SaleDate.c_str(), s.TimeStr.c_str(), s.Memory,
                  PadRight(row.Product, 15).c_str(), s.FactorNo, s.Vazni ? "wt" : "cnt",
                  Number(s.Price).c_str(), Number(s.Weight).c_str());
    }
  });
}

// Prints one line per scale, a line per hall after its last scale and a closing line for
// everything. CSV output prints only the rows the store returned, with no subtotals and no closing
// line.
void PrintTotals(SaleQueries& store, const SaleFilter& filter, bool csv, const ShownZone& zone) {
  const std::vector<ScaleTotals> totals = store.Totals(filter);
  if (csv) {
    std::printf("%s\n", kTotalsColumns);
    for (const ScaleTotals& t : totals) std::printf("%s\n", TotalsCsv(t).c_str());
    return;
  }
  std::printf("%-10s %-15s %7s %13s %12s %9s %5s  %-19s\n", "HALL", "SCALE", "SALES", "PRICE SUM",
              "WEIGHT SUM", "COUNT SUM", "DUPS", "LAST");
  // One row in the shared column layout; subtotal and total lines pass an empty `last`.
  const auto line = [](const std::string& hall, const std::string& label, const ScaleTotals& t,
                       const std::string& last) {
    std::printf("%-10s %-15s %7lld %13s %12s %9s %5lld  %-19s\n", hall.c_str(), label.c_str(),
                static_cast<long long>(t.Count), Number(t.PriceSum).c_str(),
                Number(t.WeightSum).c_str(), Number(t.CountSum).c_str(),
                static_cast<long long>(t.Duplicates), last.c_str());
  };
  // Only the five sums are added; FirstReceived and LastReceived are not combined, which is why
  // subtotal and total lines print no LAST time.
  const auto add = [](ScaleTotals& sum, const ScaleTotals& t) {
    sum.Count += t.Count;
    sum.PriceSum += t.PriceSum;
    sum.WeightSum += t.WeightSum;
    sum.CountSum += t.CountSum;
    sum.Duplicates += t.Duplicates;
  };
  // `all` collects the grand total across every row; `hall` collects the current hall and is reset
  // after that hall's last scale.
  ScaleTotals all, hall;
  std::size_t halls = 0;
  for (std::size_t i = 0; i < totals.size(); ++i) {
    const ScaleTotals& t = totals[i];
    line(t.Hall, ScaleName(t.IP), t, zone.DateTime(t.LastReceived));
    add(hall, t);
    add(all, t);
    // Totals come ordered by hall: a hall's own line after its last scale.
    if (i + 1 == totals.size() || totals[i + 1].Hall != t.Hall) {
      ++halls;
      // With halls A, A, B, the hall line for A prints at i = 1 because more rows follow, and B's
      // prints at i = 2 because halls is now 2. With one hall only, its line would equal the
      // closing line and is left out.
      if (halls > 1 || i + 1 != totals.size()) line(t.Hall, "all its scales", hall, "");
      hall = ScaleTotals{};
    }
  }
  // "all halls" is written only when more than one hall was seen; with no rows at all, halls stays
  // 0 and the line shows zeros.
  line(halls > 1 ? "all halls" : "", "all scales", all, "");
  std::printf(
      "\nPRICE SUM in the scales' price unit; WEIGHT SUM over the sales by weight, in the "
      "scales'\nweight unit; COUNT SUM: the items of the sales by count.\n");
}

}  // namespace
}  // namespace scalelink::cli

int RunSalesCommand(int argc, char** argv) {
  using namespace scalelink::cli;
  using namespace scalelink::hall;
  SalesOptions o;
  CLI::App app{"Lists the sales `scalelink collect` stored, with totals per hall and scale.",
               "scalelink sales"};
  app.add_option("--db", o.Db, "SQLite database file, or a postgresql:// URI")
      ->capture_default_str();
  app.add_option("--hall", o.Hall, "only the sales of this hall");
  app.add_option("--since", o.Since,
                 "from this day on: a Solar Hijri sale date, its year resolved (1405/09/21), "
                 "or a Gregorian day of arrival from local midnight (2024-03-20)");
  app.add_option("--until", o.Until,
                 "up to this day, itself included (the same forms as --since; not with --totals)");
  app.add_option("--scale", o.Scale,
                 "only the sales of the scale with this IP (serial: the one on the serial line)");
  app.add_option("--after-id", o.AfterId, "only the sales stored after the one with this id")
      ->check(WholeNumber(0, 999999999999));
  app.add_option("--limit", o.Limit, "at most this many sales (0: all)")
      ->check(WholeNumber(0, 999999999999))
      ->capture_default_str();
  app.add_flag("--csv", o.Csv, "comma-separated values with a header line");
  app.add_flag("--totals", o.TotalsOnly, "only the totals per hall and scale");
  app.add_flag("--utc", o.Utc,
               "days of arrival from UTC midnight and arrival times in UTC (default: local)");
  ShortFailures(app);
  app.footer(ExitStatusHelp({kExitDone, kExitUsage, kExitDatabase}));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ParseEnded(app, e);
  }
  SaleSelection selection;
  SaleFilter& filter = selection.Filter;
  // The --utc flag picks UTC or the local zone, both for the days of arrival and for the times
  // shown.
  const ShownZone zone{o.Utc};
  try {
    if (!o.Since.empty()) ParseSince(o.Since, filter);
    if (!o.Until.empty()) ParseUntil(o.Until, selection);
    // A day of arrival runs from midnight to midnight in the zone the times are shown in.
    if (filter.ReceivedFrom) filter.ReceivedFrom = zone.DayStartUtc(*filter.ReceivedFrom);
    if (selection.ReceivedUntil) selection.ReceivedUntil = zone.DayEndUtc(*selection.ReceivedUntil);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "scalelink sales: --since/--until: %s\n", e.what());
    return kExitUsage;
  }
  // This is checked after the dates are parsed, so a malformed date is reported first.
  if (!o.Until.empty() && o.TotalsOnly) {
    std::fprintf(stderr, "scalelink sales: --until lists sales; totals take --since only\n");
    return kExitUsage;
  }
  // The scale on the serial line has no IP; its sales are stored with an empty one.
  if (!o.Scale.empty())
    filter.ScaleIP = o.Scale == "serial" || o.Scale == "(serial)" ? "" : o.Scale;
  if (!o.Hall.empty()) filter.Hall = o.Hall;
  // AfterId goes into the filter that PrintTotals also receives, while Limit stays on the
  // selection, which only the listing uses.
  selection.Filter.AfterId = o.AfterId;
  selection.Limit = o.Limit;
  std::error_code ignored;
  if (!IsPostgresUri(o.Db) && !std::filesystem::exists(o.Db, ignored)) {
    std::fprintf(stderr,
                 "scalelink sales: there is no sales database %s; `scalelink collect --db %s` "
                 "creates it as it collects (or name another with --db)\n",
                 o.Db.c_str(), o.Db.c_str());
    return kExitDatabase;
  }
  try {
    // The store is opened read-only, so this command never creates or changes a database.
    const std::unique_ptr<SaleStore> opened = OpenSaleStore(o.Db, StoreOptions{.ReadOnly = true});
    SaleQueries& store = *opened;
    // The banner appears only with table output, so CSV output stays a plain header plus rows.
    if (!o.Csv) {
      // Which clock the times and any day of arrival follow.
      std::printf("Times of arrival in %s%s.\n\n", zone.Marker(std::time(nullptr)).c_str(),
                  filter.ReceivedFrom || selection.ReceivedUntil
                      ? "; days of arrival run from midnight to midnight in it"
                      : "");
    }
    if (!o.TotalsOnly) {
      PrintSales(store, selection, o.Csv);
      // CSV output therefore carries either the sales or, with --totals, the totals, never both.
      if (o.Csv) return 0;  // one table per CSV file
      std::printf("\n");
    }
    // Totals are summed by the store over --since and --scale; an end day is not among them.
    if (o.Until.empty()) PrintTotals(store, filter, o.Csv, zone);
  } catch (const StoreError& e) {
    std::fprintf(stderr, "scalelink sales: %s\n", e.what());
    return kExitDatabase;
  }
  return 0;
}
