// `scalelink sales`: reads back what `scalelink collect` stored, as a table or as CSV, with
// totals per hall and scale.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "hall/sale_rows.h"
#include "hall/sale_selection.h"
#include "hall/sale_store.h"

namespace scalelink::cli {
namespace {

using namespace hall;

constexpr int kExitUsage = 2;
constexpr int kExitDatabase = 3;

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
};

void PrintSales(SaleQueries& store, const SaleSelection& selection, bool csv) {
  if (csv) {
    std::printf("%s\n", kSaleRowColumns);
  } else {
    std::printf("%7s  %-12s %-24s %-15s %-10s %-5s %6s %7s %2s %9s %9s %6s\n", "ID", "HALL",
                "RECEIVED (UTC)", "SCALE", "DATE", "TIME", "MEMORY", "INVOICE", "W", "PRICE",
                "WEIGHT", "REPEAT");
  }
  ForEachSelected(store, selection, [csv](const StoredSale& row) {
    const SaleValues& s = row.Sale;
    if (csv) {
      std::printf("%s\n", SaleRowCsv(row).c_str());
    } else {
      std::printf("%7lld  %-12s %-24s %-15s %-10s %-5s %6d %7d %2s %9s %9s %6d\n",
                  static_cast<long long>(row.Id), row.Hall.c_str(), row.Arrived.ReceivedAt.c_str(),
                  ScaleName(s.IP).c_str(), s.DateStr.c_str(), s.TimeStr.c_str(), s.Memory,
                  s.FactorNo, s.Vazni ? "kg" : "n", Number(s.Price).c_str(),
                  Number(s.Weight).c_str(), s.ISRepeat);
    }
  });
}

void PrintTotals(SaleQueries& store, const SaleFilter& filter, bool csv) {
  const std::vector<ScaleTotals> totals = store.Totals(filter);
  if (csv) {
    std::printf("%s\n", kTotalsColumns);
    for (const ScaleTotals& t : totals) std::printf("%s\n", TotalsCsv(t).c_str());
    return;
  }
  std::printf("%-12s %-15s %8s %14s %14s %10s  %-24s %-24s\n", "HALL", "SCALE", "SALES",
              "PRICE SUM", "WEIGHT SUM", "DUPLICATES", "FIRST (UTC)", "LAST (UTC)");
  const auto sumLine = [](const char* label, const std::string& hall, const ScaleTotals& t) {
    std::printf("%-12s %-15s %8lld %14s %14s %10lld\n", hall.c_str(), label,
                static_cast<long long>(t.Count), Number(t.PriceSum).c_str(),
                Number(t.WeightSum).c_str(), static_cast<long long>(t.Duplicates));
  };
  const auto add = [](ScaleTotals& sum, const ScaleTotals& t) {
    sum.Count += t.Count;
    sum.PriceSum += t.PriceSum;
    sum.WeightSum += t.WeightSum;
    sum.Duplicates += t.Duplicates;
  };
  ScaleTotals all, hall;
  std::size_t halls = 0;
  for (std::size_t i = 0; i < totals.size(); ++i) {
    const ScaleTotals& t = totals[i];
    std::printf("%-12s %-15s %8lld %14s %14s %10lld  %-24s %-24s\n", t.Hall.c_str(),
                ScaleName(t.IP).c_str(), static_cast<long long>(t.Count),
                Number(t.PriceSum).c_str(), Number(t.WeightSum).c_str(),
                static_cast<long long>(t.Duplicates), t.FirstReceived.c_str(),
                t.LastReceived.c_str());
    add(hall, t);
    add(all, t);
    // Totals come ordered by hall: a hall's own line after its last scale.
    if (i + 1 == totals.size() || totals[i + 1].Hall != t.Hall) {
      ++halls;
      if (halls > 1 || i + 1 != totals.size()) sumLine("all its scales", t.Hall, hall);
      hall = ScaleTotals{};
    }
  }
  sumLine("all scales", halls > 1 ? "all halls" : "", all);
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
                 "from this day on: a Solar Hijri sale date (1401/09/21) or a Gregorian day "
                 "of arrival, UTC (2024-03-20)");
  app.add_option("--until", o.Until,
                 "up to this day, itself included (the same forms as --since; not with --totals)");
  app.add_option("--scale", o.Scale, "only the sales of the scale with this IP");
  app.add_option("--after-id", o.AfterId, "only the sales stored after the one with this id")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--limit", o.Limit, "at most this many sales (0: all)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_flag("--csv", o.Csv, "comma-separated values with a header line");
  app.add_flag("--totals", o.TotalsOnly, "only the totals per hall and scale");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }
  SaleSelection selection;
  SaleFilter& filter = selection.Filter;
  try {
    if (!o.Since.empty()) ParseSince(o.Since, filter);
    if (!o.Until.empty()) ParseUntil(o.Until, selection);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "scalelink sales: --since/--until: %s\n", e.what());
    return kExitUsage;
  }
  if (!o.Until.empty() && o.TotalsOnly) {
    std::fprintf(stderr, "scalelink sales: --until lists sales; totals take --since only\n");
    return kExitUsage;
  }
  if (!o.Scale.empty()) filter.ScaleIP = o.Scale;
  if (!o.Hall.empty()) filter.Hall = o.Hall;
  selection.Filter.AfterId = o.AfterId;
  selection.Limit = o.Limit;
  try {
    const std::unique_ptr<SaleStore> opened = OpenSaleStore(o.Db, StoreOptions{.ReadOnly = true});
    SaleQueries& store = *opened;
    if (!o.TotalsOnly) {
      PrintSales(store, selection, o.Csv);
      if (o.Csv) return 0;  // one table per CSV file
      std::printf("\n");
    }
    // Totals are summed by the store over --since and --scale; an end day is not among them.
    if (o.Until.empty()) PrintTotals(store, filter, o.Csv);
  } catch (const StoreError& e) {
    std::fprintf(stderr, "scalelink sales: %s\n", e.what());
    return kExitDatabase;
  }
  return 0;
}
