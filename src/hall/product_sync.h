#pragma once
// The product sync: brings the hall's catalogue onto every connected scale and keeps it there.
//
// For each scale it compares the catalogue with what it last wrote there and read back equal
// (product_sync), writes what differs with the memory write command and reads it back with the
// memory read; only a memory that reads back as written (after the scale's own character
// mapping) counts as synced. A memory the catalogue no longer has is cleared (empty name). A
// scale that (re)connects is read back memory by memory before it counts as in sync, since its
// keypad may have changed it meanwhile. A failed exchange is retried with a back-off per scale.
// The shop texts (the two description lines) go the same way, as one more piece of a scale's list.
//
// It never holds up a sale: it sends to a scale only while that scale's session has nothing
// waiting or running, one exchange at a time, and lets
// the loop run between exchanges so that what came meanwhile goes first. The commands' texts are
// converted with character tables of the sync's own, for the scales' default model.
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/command_def.h"
#include "encoding/char_tables.h"
#include "engine/engine.h"
#include "hall/catalogue.h"
#include "hall/hall_status.h"
#include "hall/scale_link.h"
#include "platform/timer.h"

namespace scalelink::hall {

// The catalogue and what each scale holds of it; what remains to be done per scale and memory.
class PriceLists {
 public:
  struct Scale {
    std::uint64_t Connection = 0;  // the engine's connection it was last seen on
    bool Connected = false;
    std::map<int, Product> Synced;           // written and read back equal, as recorded
    std::bitset<kLastMemory + 1> Confirmed;  // read back equal on this connection
    std::optional<int> Unread;               // written, its read-back still due
    int Failures = 0;
    std::int64_t RetryAt = 0;
    std::string LastError;
    std::int64_t Written = 0;
    int Cursor = 0;
    bool ToldInSync = false;  // "in sync" was said since its last piece of work
    // Nothing to do as last looked: not looked through again until the list or its
    // connection changes.
    bool Idle = false;
    std::optional<ShopTexts> TextsSynced;  // written and read back equal, as recorded
    bool TextsConfirmed = false;           // read back equal on this connection
  };
  // The piece of a scale's list after its memories: its shop texts.
  static constexpr int kTextsSlot = kLastMemory + 1;
  enum class Work { None, Verify, Write, Clear };

  PriceLists();
  // The records of what was written (product_sync, scale_sync); StoreError.
  void LoadRecords(CatalogueStore& store);
  // False when the catalogue is the one already held.
  bool SetCatalogue(std::vector<Product> products);
  // False when the texts are the ones already held.
  bool SetShopTexts(std::vector<ShopTexts> texts);
  // The scale's own lines, else the hall's, else none.
  const ShopTexts* TextsFor(const std::string& ip) const;
  std::size_t Size() const { return catalogue_.size(); }
  const Product* TargetFor(const std::string& ip, int memory) const;
  Work WorkFor(const std::string& ip, const Scale& scale, int memory) const;
  // A memory's work from its target (none: not in the list for this scale), what was last
  // written and read back equal there (none: nothing) and whether it was on this connection.
  static Work MemoryWork(const Product* target, const Product* synced, bool confirmed);
  std::map<std::string, Scale>& Scales() { return scales_; }
  // Every scale that is connected or has records, ordered by IP. An offline scale counts as
  // pending only what differs from its records: it is read back when it comes.
  std::vector<ScaleSyncStatus> Status() const;

 private:
  void EveryScaleAgain();
  std::vector<Product> catalogue_;
  std::vector<ShopTexts> texts_;
  std::vector<std::vector<std::size_t>> byMemory_;
  std::map<std::string, Scale> scales_;
  bool loaded_ = false;
};

class ProductSync {
 public:
  struct Options {
    std::int64_t TickMs = 200;        // how often it looks for work when it has none in hand
    std::int64_t RefreshMs = 2000;    // how often the catalogue is read again from the database
    std::int64_t RetryMs = 1000;      // the first back-off after a failure; doubled per failure
    std::int64_t MaxRetryMs = 60000;  // the longest back-off
    // How long memories read back equal may wait to be recorded together (or 256 of them): a
    // record lost with the process only means writing that memory once more.
    std::int64_t RecordMs = 1000;
  };
  // The scales on the LAN are the engine's: their connections and their sessions.
  ProductSync(engine::Engine& engine, CatalogueStore& store,
              std::function<void(const std::string&)> onEvent, Options options);
  ~ProductSync();
  ProductSync(const ProductSync&) = delete;
  ProductSync& operator=(const ProductSync&) = delete;

  // Starts and stops the work; Start reads the catalogue and the sync records first.
  void Start();
  void Stop();
  // The one scale of the engine's serial line, before Start: its key in the lists and their
  // status ("serial"), and the link its exchanges take (which holds them while a poll is due).
  void UseSerialLine(std::string key, ScaleLink& link);
  // The scale on the serial line did not answer: once it does, every memory is read back again,
  // since it may have been off and changed at its keypad meanwhile (the line, unlike a
  // connection, stays the same).
  void LineLost();

  // Reads the catalogue again now (after an import through this process).
  void Refresh();
  // Replaces the hall's catalogue in the database (StoreError) and takes it up at the next tick.
  // Safe inside any wait, also one of the sync's own exchanges.
  void ImportCatalogue(const std::vector<Product>& products);

  // Every scale that is connected or has records, ordered by IP.
  std::vector<ScaleSyncStatus> Status() const { return lists_.Status(); }
  std::int64_t Writes() const { return writes_; }
  std::int64_t Reads() const { return reads_; }

  // Whether one of the sync's exchanges is running (further up this thread's stack).
  bool Exchanging() const { return busy_; }

  // Whether an exchange with this scale may go now: its session has nothing to do.
  bool LinkFree(const std::string& ip) const;

 private:
  using Scale = PriceLists::Scale;
  using Work = PriceLists::Work;
  void Tick();
  void Continue();
  void PostContinue();
  bool Step();
  void LookAtConnections();
  // Reads memory back; true when it holds target (or is cleared, for none). False with
  // failed set when the exchange itself failed.
  bool ReadsBack(const std::string& ip, int memory, const Product* target, std::uint8_t& err);
  void StepTexts(const std::string& ip, Scale& scale, Work work);
  void Failed(const std::string& ip, Scale& scale, const std::string& why);
  void Succeeded(const std::string& ip, Scale& scale);
  void Record(const std::string& ip, const Scale& scale);
  // Memories read back equal are recorded together, at most RecordMs (and a tick) late: every
  // transaction is a flush to disk.
  void RecordSynced();
  ScaleLink& LinkOf(const std::string& key) const {
    return serial_ && key == *serial_ ? *serialLink_ : *lan_;
  }
  // One command by the control's calling convention, its answer read into answers_: 0, or its
  // ErrNumber (5: the arguments were refused, nothing sent; 7: the answer's content is bad).
  std::uint8_t Run(const std::string& ip, const commands::CommandDef& def,
                   const commands::Filled& filled,
                   const std::function<bool(const link::Answer&)>& decode = {});
  std::string AnswerText(std::uint8_t slot) const;
  int AnswerInt(std::uint8_t slot) const;

  engine::Engine& engine_;
  std::unique_ptr<EngineLink> lan_;
  encoding::EncodingState tables_;
  AnswerSlots answers_;
  CatalogueStore& store_;
  std::function<void(const std::string&)> onEvent_;
  Options options_;
  PriceLists lists_;
  std::optional<std::string> serial_;  // the serial line's key
  ScaleLink* serialLink_ = nullptr;
  std::string lastScale_;
  std::int64_t nextRefresh_ = 0;
  std::int64_t writes_ = 0;
  std::int64_t reads_ = 0;
  std::vector<SyncedMemory> verified_;
  std::int64_t recordAt_ = 0;  // when verified_ is recorded at the latest
  bool running_ = false;
  bool busy_ = false;
  bool posted_ = false;
  std::unique_ptr<platform::PeriodicTimer> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace scalelink::hall
