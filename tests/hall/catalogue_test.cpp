// Price-list files: what a good file gives, and that a bad one is refused whole with every bad
// line named.
#include "hall/catalogue.h"

#include <gtest/gtest.h>

namespace scalelink::hall {
namespace {

// Persian names: apple (with the Farsi yeh a keyboard types), butter with the Arabic kaf.
const std::string kApple = "\xD8\xB3\xDB\x8C\xD8\xA8";            // seen, Farsi yeh, beh
const std::string kButterArabicKaf = "\xD9\x83\xD8\xB1\xD9\x87";  // kaf, reh, heh
const std::string kButterKeheh = "\xDA\xA9\xD8\xB1\xD9\x87";      // keheh, reh, heh

TEST(Catalogue, ACsvFileGivesItsProductsInMemoryOrder) {
  const std::string csv = "\xEF\xBB\xBFscales,type,price,name,memory,gprice\r\n" +
                          std::string("\"127.0.0.2 127.0.0.3\",count,2500,") + kApple +
                          ",7,\r\n\r\n,weight,99999,\"  " + kButterArabicKaf + "  \",0,12\r\n" +
                          "127.0.0.4,weight,0,1 2,7,\n";
  const CatalogueFile file = ParseCatalogue(csv, CatalogueFormat::Csv);
  ASSERT_TRUE(file.Errors.empty()) << file.Errors.front();
  ASSERT_EQ(file.Products.size(), 3u);
  const Product& butter = file.Products[0];
  EXPECT_EQ(butter.Memory, 0);
  EXPECT_EQ(butter.Name, kButterArabicKaf);  // trimmed
  EXPECT_EQ(butter.Price, 99999);
  EXPECT_EQ(butter.Type, 0);
  EXPECT_EQ(butter.GPrice, 12);
  EXPECT_EQ(butter.GWeight, 0);  // stored with GPrice, so one given means the other is 0
  EXPECT_TRUE(butter.Scales.empty());
  EXPECT_TRUE(butter.AppliesTo("10.0.0.1"));
  // Memory 7 twice, for scales apart.
  EXPECT_EQ(file.Products[1].Scales, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
  EXPECT_EQ(file.Products[1].Type, 1);
  EXPECT_FALSE(file.Products[1].GPrice.has_value());
  EXPECT_EQ(file.Products[2].Name, "1 2");
  EXPECT_FALSE(file.Products[2].AppliesTo("127.0.0.2"));

  // Exported and read again, as CSV and as JSON: the same list.
  EXPECT_EQ(ParseCatalogue(CatalogueCsv(file.Products), CatalogueFormat::Csv).Products,
            file.Products);
  const std::string json = CatalogueJson(file.Products);
  EXPECT_EQ(GuessFormat(json), CatalogueFormat::Json);
  EXPECT_EQ(ParseCatalogue(json, CatalogueFormat::Json).Products, file.Products);
}

TEST(Catalogue, JsonTakesNumbersAndAListOfScales) {
  const std::string json = R"([{"memory": 3, "name": ")" + kApple +
                           R"(", "price": 1200, "type": "weight", "scales": ["127.0.0.2"],
                               "gweight": 5}])";
  const CatalogueFile file = ParseCatalogue(json, CatalogueFormat::Json);
  ASSERT_TRUE(file.Errors.empty()) << file.Errors.front();
  ASSERT_EQ(file.Products.size(), 1u);
  EXPECT_EQ(file.Products[0].Scales, std::vector<std::string>{"127.0.0.2"});
  EXPECT_EQ(file.Products[0].GPrice, 0);
  EXPECT_EQ(file.Products[0].GWeight, 5);
}

// Every bad file is refused whole: no products, and the message names the line and the fault.
TEST(Catalogue, ABadFileGivesNoProductsAndNamesEveryBadLine) {
  const std::string header = "memory,name,price,type\n";
  const std::string ok = "1," + kApple + ",100,weight\n";
  struct Case {
    const char* what;
    std::string text;
    CatalogueFormat format;
    std::vector<std::string> expected;  // a piece of each error, in order
  };
  const std::vector<Case> cases = {
      {"price too high",
       header + ok + "2," + kApple + ",100000,weight\n",
       CatalogueFormat::Csv,
       {"line 3: price \"100000\""}},
      {"negative or fractional price",
       header + "2," + kApple + ",-5,weight\n3," + kApple + ",12.5,count\n",
       CatalogueFormat::Csv,
       {"line 2: price \"-5\"", "line 3: price \"12.5\""}},
      {"memory beyond 770",
       header + "771," + kApple + ",1,weight\n",
       CatalogueFormat::Csv,
       {"line 2: memory \"771\""}},
      {"Latin letters",
       header + "1,Apple" + kApple + ",1,weight\n",
       CatalogueFormat::Csv,
       {"cannot show: \"A\" \"p\" \"p\" \"l\" \"e\""}},
      {"16 characters",
       header + "1,1234567890123456,1,weight\n",
       CatalogueFormat::Csv,
       {"has 16 characters"}},
      {"empty name", header + "1,  ,1,weight\n", CatalogueFormat::Csv, {"the name is empty"}},
      {"unknown type", header + "1," + kApple + ",1,kg\n", CatalogueFormat::Csv, {"type \"kg\""}},
      {"memory twice",
       header + ok + "1," + kApple + ",200,weight\n",
       CatalogueFormat::Csv,
       {"memory 1 (\"" + kApple + "\") is given twice"}},
      {"memory twice for overlapping scales",
       "memory,name,price,type,scales\n1,1,1,weight,127.0.0.2 127.0.0.3\n"
       "1,2,2,weight,127.0.0.3\n",
       CatalogueFormat::Csv,
       {"memory 1 (\"2\") is given twice"}},
      {"not an IP",
       "memory,name,price,type,scales\n1,1,1,weight,scale-7\n",
       CatalogueFormat::Csv,
       {"scale \"scale-7\" is not an IP address"}},
      {"missing column",
       "memory,name,type\n1,1,weight\n",
       CatalogueFormat::Csv,
       {"line 1 (header): no column \"price\""}},
      {"unknown column",
       "memory,name,price,type,colour\n",
       CatalogueFormat::Csv,
       {"unknown column \"colour\""}},
      {"too few fields", header + "1,1,1\n", CatalogueFormat::Csv, {"line 2: 3 fields"}},
      {"open quote", header + "1,\"1,1,weight\n", CatalogueFormat::Csv, {"a quote is not closed"}},
      {"three bad lines among good ones",
       header + ok + "2,A,1,weight\n3,3,1,weight\n4,4,999999,weight\n5,5,1,box\n",
       CatalogueFormat::Csv,
       {"line 3:", "line 5:", "line 6:"}},
      {"not JSON", "[{\"memory\": 1,", CatalogueFormat::Json, {"not JSON"}},
      {"not a list", "{\"memory\": 1}", CatalogueFormat::Json, {"not a list"}},
      {"JSON faults",
       R"([{"memory": 1, "name": "1", "price": "abc", "type": "weight"},
                         {"memory": 2, "name": "2", "type": "weight", "colour": 1}, 5])",
       CatalogueFormat::Json,
       {"item 1: price \"abc\"", "item 2: unknown key \"colour\"", "item 2: no \"price\"",
        "item 3: not an object"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CatalogueFile file = ParseCatalogue(c.text, c.format);
    EXPECT_TRUE(file.Products.empty());
    ASSERT_GE(file.Errors.size(), c.expected.size());
    std::size_t at = 0;
    for (const std::string& piece : c.expected) {
      while (at < file.Errors.size() && file.Errors[at].find(piece) == std::string::npos) ++at;
      EXPECT_LT(at, file.Errors.size()) << "no error with: " << piece;
    }
  }
}

// What a scale hands back: the letters it keeps under another code come back as those.
TEST(Catalogue, ANameReadsBackAfterTheScalesOwnMapping) {
  EXPECT_EQ(NameAsRead(kButterArabicKaf, 1), kButterKeheh);
  // Windows-1256 has one yeh: the Farsi yeh of a keyboard comes back as the Arabic one.
  EXPECT_EQ(NameAsRead(kApple, 1), "\xD8\xB3\xD9\x8A\xD8\xA8");
  EXPECT_EQ(NameAsRead("  12 3 ", 3), "12 3");
}

}  // namespace
}  // namespace scalelink::hall
