#pragma once
// The tables of the hall's database, the same on every engine, as a list of numbered steps.
// A database keeps the number of the last step it has taken (SQLite: PRAGMA user_version;
// PostgreSQL: the one row of table schema_version) and takes the later ones at start.
// A new table (of the price lists, say) is one more step, written for both engines.
namespace scalelink::hall {

struct SchemaStep {
  int Version;
  const char* Sqlite;
  // nullptr: the step is older than the PostgreSQL store, whose databases begin past it.
  const char* Postgres;
};

// Every step, in order; the last one's number is the current version.
extern const SchemaStep kSchemaSteps[];
extern const int kSchemaStepCount;
constexpr int kSchemaVersion = 6;

}  // namespace scalelink::hall
