// `scalelink products` as a user runs it: an import, a bad file that changes nothing, and the
// list brought onto simulated scales by `scalelink collect`.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "hall/temp_dir.h"

namespace scalelink::cli {
namespace {

using scalelink::testing::TempDir;

// SCALELINK_BIN must be defined when the test is built, to the path of the program under test.
const std::string kBin = SCALELINK_BIN;
// This byte pair is put into product names and shop texts so that they are not plain ASCII.
const std::string kSeen = "\xD8\xB3";

// The temporary ofstream writes and closes the file before the path is returned.
std::string Write(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.File(name);
  std::ofstream(path) << text;
  return path;
}

TEST(ProductsCommand, AnImportReplacesTheListAndABadFileChangesNothing) {
  TempDir dir;
  const std::string db = dir.File("hall.db");
  const std::string good = Write(dir, "prices.csv",
                                 "memory,name,price,type\n1," + kSeen + "1,1200,weight\n2," +
                                     kSeen + "2,800,count\n3,33,15,weight\n");
  const auto imported = testing::Run({kBin, "products", "import", good, "--db", db});
  ASSERT_EQ(imported.Status, 0) << imported.Err;
  EXPECT_NE(imported.Out.find("3 product(s) imported"), std::string::npos) << imported.Out;
  const auto before = testing::Run({kBin, "products", "export", "--db", db});
  ASSERT_EQ(before.Status, 0) << before.Err;
  // Export adds gprice, gweight and scales columns, left empty for products imported without them.
  EXPECT_EQ(before.Out, "memory,name,price,type,gprice,gweight,scales\n1," + kSeen +
                            "1,1200,weight,,,\n2," + kSeen + "2,800,count,,,\n3,33,15,weight,,,\n");

  const std::string bad = Write(
      dir, "bad.csv",
      "memory,name,price,type\n1," + kSeen + ",1,weight\n2,Milk,1,weight\n3,3,100000,count\n");
  const auto refused = testing::Run({kBin, "products", "import", bad, "--db", db});
  // Status 5 marks a refused import, different from usage status 2.
  EXPECT_EQ(refused.Status, 5);
  EXPECT_NE(refused.Err.find("line 3: name \"Milk\""), std::string::npos) << refused.Err;
  EXPECT_NE(refused.Err.find("line 4: price \"100000\""), std::string::npos) << refused.Err;
  EXPECT_NE(refused.Err.find("unchanged"), std::string::npos) << refused.Err;
  // An export identical to the one taken before shows that the refused file left the stored list
  // as it was.
  EXPECT_EQ(testing::Run({kBin, "products", "export", "--db", db}).Out, before.Out);

  const auto list = testing::Run({kBin, "products", "list", "--db", db});
  EXPECT_NE(list.Out.find("3 product(s)"), std::string::npos) << list.Out;
}

// The list goes out with `collect --simulate`, and status shows every scale in sync after.
TEST(ProductsCommand, CollectBringsTheListOntoSimulatedScales) {
  TempDir dir;
  const std::string db = dir.File("hall.db");
  std::string csv = "memory,name,price,type\n";
  // Thirty products with memories 1 to 30 and prices 101 to 130, enough for the status counts
  // checked below.
  for (int m = 1; m <= 30; ++m) {
    csv += std::to_string(m) + "," + kSeen + std::to_string(m) + "," + std::to_string(100 + m) +
           ",weight\n";
  }
  ASSERT_EQ(testing::Run({kBin, "products", "import", Write(dir, "p.csv", csv), "--db", db}).Status,
            0);
  {
    testing::ChildProcess collect(
        {kBin, "collect", "--db", db, "--port", "0", "--simulate", "2", "--lines"});
    // Two matching lines are awaited, one for each simulated scale reaching sync with all 30
    // memories.
    ASSERT_TRUE(collect.WaitForLines(
        [](const std::string& l) { return l.find(" in sync (30 memories") != std::string::npos; },
        2))
        << collect.Errors();
    collect.Signal(SIGTERM);
    ASSERT_EQ(collect.Wait(), 0) << collect.Errors();
  }
  const auto status = testing::Run({kBin, "products", "status", "--db", db});
  ASSERT_EQ(status.Status, 0) << status.Err;
  // Dots are escaped because these strings are used as regular expressions, and the columns must
  // read in-sync, 0 and 30.
  for (const char* ip : {"127\\.0\\.0\\.2", "127\\.0\\.0\\.3"}) {
    EXPECT_TRUE(std::regex_search(status.Out, std::regex(std::string(ip) + " +in-sync +0 +30 ")))
        << status.Out;
  }
}

// Shop texts for the hall and for one scale: kept, shown, refused whole when a line is wrong,
// and written to the scales by `collect`, each its own.
TEST(ProductsCommand, ShopTextsForTheHallAndOneScaleReachTheScales) {
  TempDir dir;
  const std::string db = dir.File("hall.db");
  const std::string hall = kSeen + kSeen + " 1", own = kSeen + " 2";
  const auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv{kBin, "products"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--db", db});
    return testing::Run(argv);
  };
  // The hall texts are given with spaces around them; the expected listing shows them trimmed.
  ASSERT_EQ(run({"texts", "  " + hall + " ", "12"}).Status, 0);
  ASSERT_EQ(run({"texts", own, "", "--scales", "127.0.0.3"}).Status, 0);
  const std::string shown = "shop texts for every scale: \"" + hall +
                            "\" / \"12\"\nshop texts for 127.0.0.3: \"" + own + "\" / \"\"\n";
  EXPECT_NE(run({"list"}).Out.find(shown), std::string::npos) << run({"list"}).Out;
  // A line the scale cannot show refuses the whole command with status 2, and the listing checked
  // next must be unchanged.
  const auto refused = run({"texts", "Shop", "", "--scales", "127.0.0.2"});
  EXPECT_EQ(refused.Status, 2);
  EXPECT_NE(refused.Err.find("LINE1: line \"Shop\" has characters a scale cannot show"),
            std::string::npos)
      << refused.Err;
  EXPECT_NE(run({"list"}).Out.find(shown), std::string::npos);

  {
    testing::ChildProcess collect(
        {kBin, "collect", "--db", db, "--port", "0", "--simulate", "2", "--lines"});
    ASSERT_TRUE(collect.WaitForLines(
        [](const std::string& l) { return l.find(" in sync (") != std::string::npos; }, 2))
        << collect.Errors();
    collect.Signal(SIGTERM);
    ASSERT_EQ(collect.Wait(), 0) << collect.Errors();
  }
  // What each scale was given and read back equal.
  sqlite3* read = nullptr;
  // The database is opened read-only after collect has exited, so the check does not compete with
  // the program for it.
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &read, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* rows = nullptr;
  // Only rows marked written = 1 are read, joined as ip|line1|line2 and sorted by IP, giving a
  // fixed order to compare.
  ASSERT_EQ(sqlite3_prepare_v2(read,
                               "SELECT scale_ip || '|' || line1 || '|' || line2 FROM shop_texts "
                               "WHERE written = 1 ORDER BY scale_ip",
                               -1, &rows, nullptr),
            SQLITE_OK);
  std::vector<std::string> written;
  while (sqlite3_step(rows) == SQLITE_ROW) {
    written.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)));
  }
  sqlite3_finalize(rows);
  sqlite3_close(read);
  EXPECT_EQ(written,
            (std::vector<std::string>{"127.0.0.2|" + hall + "|12", "127.0.0.3|" + own + "|"}));
}

}  // namespace
}  // namespace scalelink::cli
