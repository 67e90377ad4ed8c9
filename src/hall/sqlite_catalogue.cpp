// The price lists in the SQLite store: the hall's catalogue and what the sync wrote to each scale.
#include <sqlite3.h>

#include "hall/sale_values.h"
#include "hall/sqlite_statement.h"
#include "hall/sqlite_store.h"
#include "hall/store_common.h"

namespace scalelink::hall {

namespace {

using namespace sqlite;

// An empty optional is bound as SQL NULL, so an absent gprice or gweight is stored as NULL, not as
// 0.
void BindOptional(sqlite3_stmt* stmt, int index, const std::optional<std::int64_t>& value) {
  if (value) {
    sqlite3_bind_int64(stmt, index, *value);
  } else {
    sqlite3_bind_null(stmt, index);
  }
}

// This mirrors BindOptional: a NULL column reads back as nullopt, so an absent value survives the
// round trip.
std::optional<std::int64_t> ColumnOptional(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt, column);
}

// Columns memory, name, price, type, gprice, gweight from `first` on.
Product ReadRecord(sqlite3_stmt* stmt, int first) {
  // The column order must match BindRecord's parameters and the SELECT lists in Catalogue and
  // Synced, with memory at `first` and gweight at first+5.
  Product p;
  p.Memory = sqlite3_column_int(stmt, first);
  p.Name = ColumnText(stmt, first + 1);
  p.Price = sqlite3_column_int64(stmt, first + 2);
  p.Type = sqlite3_column_int(stmt, first + 3);
  p.GPrice = ColumnOptional(stmt, first + 4);
  p.GWeight = ColumnOptional(stmt, first + 5);
  return p;
}

// Binds memory, name, price, type, gprice, gweight as ?first to ?first+5.
void BindRecord(sqlite3_stmt* stmt, int first, const Product& p) {
  sqlite3_bind_int(stmt, first, p.Memory);
  BindText(stmt, first + 1, p.Name);
  sqlite3_bind_int64(stmt, first + 2, p.Price);
  sqlite3_bind_int(stmt, first + 3, p.Type);
  BindOptional(stmt, first + 4, p.GPrice);
  BindOptional(stmt, first + 5, p.GWeight);
}

}  // namespace

// Replaces the hall's whole catalogue in one write transaction. BEGIN IMMEDIATE takes the write
// lock up front. The hall's old rows are deleted and every product is inserted in the order given.
// Any failure rolls everything back, so the old catalogue stays in place.
void SqliteSaleStore::ReplaceCatalogue(const std::vector<Product>& products) {
  Exec("BEGIN IMMEDIATE", "replacing the catalogue");
  try {
    {
      // Only this hall's rows are deleted; other halls in the same database keep their catalogues.
      Statement clear(db_, "DELETE FROM products WHERE hall = ?1");
      if (!clear.get()) Fail("replacing the catalogue");
      BindText(clear.get(), 1, hall_);
      if (sqlite3_step(clear.get()) != SQLITE_DONE) Fail("replacing the catalogue");
    }
    Statement insert(db_,
                     "INSERT INTO products (memory, name, price, type, gprice, gweight, scales, "
                     "line, hall) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!insert.get()) Fail("replacing the catalogue");
    int line = 0;
    for (const Product& p : products) {
      ResetOnExit reset{insert.get()};
      BindRecord(insert.get(), 1, p);
      // The scales list is stored as one text column; Catalogue turns it back into a list with
      // SplitScales.
      BindText(insert.get(), 7, ScalesText(p.Scales));
      sqlite3_bind_int(insert.get(), 8, ++line);
      BindText(insert.get(), 9, hall_);
      if (sqlite3_step(insert.get()) != SQLITE_DONE) Fail("replacing the catalogue");
    }
    Exec("COMMIT", "replacing the catalogue");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Rows come back sorted by memory and then by insertion line; a hall with no products gives an
// empty vector.
std::vector<Product> SqliteSaleStore::Catalogue() {
  Statement stmt(db_,
                 "SELECT memory, name, price, type, gprice, gweight, scales FROM products "
                 "WHERE hall = ?1 ORDER BY memory, line");
  if (!stmt.get()) Fail("reading the catalogue");
  BindText(stmt.get(), 1, hall_);
  std::vector<Product> products;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    Product p = ReadRecord(stmt.get(), 0);
    // ReadRecord covers only columns 0 to 5, so the scales column (6) is read separately here.
    p.Scales = SplitScales(ColumnText(stmt.get(), 6));
    products.push_back(std::move(p));
  }
  if (rc != SQLITE_DONE) Fail("reading the catalogue");
  return products;
}

// Returns one entry per scale and memory, sorted by scale_ip and then memory. Columns 6 and 7
// (scale_ip and verified_at) go to the fields on either side of the record that ReadRecord fills
// from columns 0 to 5.
std::vector<SyncedMemory> SqliteSaleStore::Synced() {
  Statement stmt(db_,
                 "SELECT memory, name, price, type, gprice, gweight, scale_ip, verified_at "
                 "FROM product_sync WHERE hall = ?1 ORDER BY scale_ip, memory");
  if (!stmt.get()) Fail("reading the price lists");
  BindText(stmt.get(), 1, hall_);
  std::vector<SyncedMemory> rows;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    rows.push_back(
        {ColumnText(stmt.get(), 6), ReadRecord(stmt.get(), 0), ColumnText(stmt.get(), 7)});
  }
  if (rc != SQLITE_DONE) Fail("reading the price lists");
  return rows;
}

void SqliteSaleStore::MarkSynced(const std::vector<SyncedMemory>& memories) {
  // An empty list returns without opening a transaction.
  if (memories.empty()) return;
  Exec("BEGIN IMMEDIATE", "recording written memories");
  try {
    // The upsert is keyed on (hall, scale_ip, memory). Writing the same memory to the same scale
    // again replaces its values and verified_at rather than adding a row. The whole batch commits,
    // or none of it does.
    Statement stmt(db_,
                   "INSERT INTO product_sync (memory, name, price, type, gprice, gweight, "
                   "scale_ip, verified_at, hall) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                   "ON CONFLICT (hall, scale_ip, memory) DO UPDATE SET name = excluded.name, "
                   "price = excluded.price, type = excluded.type, gprice = excluded.gprice, "
                   "gweight = excluded.gweight, verified_at = excluded.verified_at");
    if (!stmt.get()) Fail("recording a written memory");
    for (const SyncedMemory& memory : memories) {
      ResetOnExit reset{stmt.get()};
      BindRecord(stmt.get(), 1, memory.Written);
      BindText(stmt.get(), 7, memory.IP);
      BindText(stmt.get(), 8, memory.VerifiedAt);
      BindText(stmt.get(), 9, hall_);
      if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("recording a written memory");
    }
    Exec("COMMIT", "recording written memories");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// A DELETE that matches no row still ends with SQLITE_DONE, so forgetting a memory that was never
// recorded is not an error.
void SqliteSaleStore::ForgetSynced(const std::string& ip, int memory) {
  Statement stmt(db_, "DELETE FROM product_sync WHERE hall = ?1 AND scale_ip = ?2 AND memory = ?3");
  if (!stmt.get()) Fail("recording a cleared memory");
  BindText(stmt.get(), 1, hall_);
  BindText(stmt.get(), 2, ip);
  sqlite3_bind_int(stmt.get(), 3, memory);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("recording a cleared memory");
}

// Returns one row per scale, ordered by IP.
std::vector<ScaleSyncRecord> SqliteSaleStore::ScaleSync() {
  Statement stmt(db_,
                 "SELECT scale_ip, last_error, written, updated_at FROM scale_sync "
                 "WHERE hall = ?1 ORDER BY scale_ip");
  if (!stmt.get()) Fail("reading the price lists");
  BindText(stmt.get(), 1, hall_);
  std::vector<ScaleSyncRecord> rows;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    rows.push_back({ColumnText(stmt.get(), 0), ColumnText(stmt.get(), 1),
                    sqlite3_column_int64(stmt.get(), 2), ColumnText(stmt.get(), 3)});
  }
  if (rc != SQLITE_DONE) Fail("reading the price lists");
  return rows;
}

// The upsert on (hall, scale_ip) keeps one row per scale; each new record overwrites last_error,
// written and updated_at. It runs without an explicit transaction.
void SqliteSaleStore::RecordScaleSync(const ScaleSyncRecord& record) {
  Statement stmt(db_,
                 "INSERT INTO scale_sync (hall, scale_ip, last_error, written, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (hall, scale_ip) DO UPDATE SET "
                 "last_error = excluded.last_error, written = excluded.written, "
                 "updated_at = excluded.updated_at");
  if (!stmt.get()) Fail("recording a scale's sync");
  BindText(stmt.get(), 1, hall_);
  BindText(stmt.get(), 2, record.IP);
  BindText(stmt.get(), 3, record.LastError);
  sqlite3_bind_int64(stmt.get(), 4, record.Written);
  BindText(stmt.get(), 5, record.UpdatedAt);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) Fail("recording a scale's sync");
}

void SqliteSaleStore::PutShopTexts(bool written, const std::string& ip, const ShopTexts& texts) {
  // The binding numbers here must match the placeholders of ShopTextsUpsert, which is given
  // SQLite's '?' placeholder character. The written flag is stored as 1 or 0, and the timestamp is
  // taken from UtcNow at the moment of writing.
  Statement put(db_, ShopTextsUpsert('?'));
  if (!put.get()) Fail("setting the shop texts");
  BindText(put.get(), 1, hall_);
  sqlite3_bind_int(put.get(), 2, written ? 1 : 0);
  BindText(put.get(), 3, ip);
  BindText(put.get(), 4, texts.Line1);
  BindText(put.get(), 5, texts.Line2);
  BindText(put.get(), 6, UtcNow());
  if (sqlite3_step(put.get()) != SQLITE_DONE) Fail("setting the shop texts");
}

void SqliteSaleStore::SetShopTexts(const std::vector<std::string>& scales, const ShopTexts& texts) {
  Exec("BEGIN IMMEDIATE", "setting the shop texts");
  try {
    // With no scales named, all of this hall's pending (written = 0) texts are deleted and
    // replaced by a single pending row under an empty IP.
    if (scales.empty()) {
      Statement clear(db_, "DELETE FROM shop_texts WHERE hall = ?1 AND written = 0");
      if (!clear.get()) Fail("setting the shop texts");
      BindText(clear.get(), 1, hall_);
      if (sqlite3_step(clear.get()) != SQLITE_DONE) Fail("setting the shop texts");
      PutShopTexts(false, "", texts);
    }
    // With scales named, each one gets a pending row; pending rows of scales not named are left as
    // they are.
    for (const std::string& ip : scales) PutShopTexts(false, ip, texts);
    Exec("COMMIT", "setting the shop texts");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// `synced` chooses between rows stored as written (1) and pending rows (0); columns 0 to 2 fill
// the ShopTexts fields in order.
std::vector<ShopTexts> SqliteSaleStore::ShopTextList(bool synced) {
  Statement stmt(db_, ShopTextsSelect('?'));
  if (!stmt.get()) Fail("reading the shop texts");
  BindText(stmt.get(), 1, hall_);
  sqlite3_bind_int(stmt.get(), 2, synced ? 1 : 0);
  std::vector<ShopTexts> rows;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    rows.push_back(
        {ColumnText(stmt.get(), 0), ColumnText(stmt.get(), 1), ColumnText(stmt.get(), 2)});
  }
  if (rc != SQLITE_DONE) Fail("reading the shop texts");
  return rows;
}

// The same texts are stored as written for their own IP, with a fresh time and outside any
// explicit transaction.
void SqliteSaleStore::MarkShopTextsSynced(const ShopTexts& texts) {
  PutShopTexts(true, texts.IP, texts);
}

}  // namespace scalelink::hall
