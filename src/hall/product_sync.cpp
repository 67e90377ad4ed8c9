#include "hall/product_sync.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <variant>

#include "commands/command_values.h"
#include "encoding/conversions.h"
#include "hall/sale_store.h"
#include "hall/sale_values.h"
#include "interface/enums.h"
#include "platform/clock.h"
#include "platform/event_loop.h"

namespace scalelink::hall {

namespace {

constexpr int kMemories = kLastMemory + 1;
// Every memory, then the shop texts.
constexpr int kSlots = PriceLists::kTextsSlot + 1;
constexpr int kProductRecord = 170;

// A 32-bit value as the scale hands it back: in single precision.
bool SameSingle(double read, std::int64_t written) {
  return static_cast<float>(read) == static_cast<float>(written);
}

std::string ErrText(std::uint8_t err) {
  return "ErrNumber " + std::to_string(err);
}

}  // namespace

ProductSync::ProductSync(engine::Engine& engine, CatalogueStore& store,
                         std::function<void(const std::string&)> onEvent, Options options)
    : engine_(engine),
      lan_(std::make_unique<EngineLink>(engine)),
      store_(store),
      onEvent_(std::move(onEvent)),
      options_(options) {
  // The scales' default model, as a host's control that never sets Model has it.
  tables_.ModelCode = static_cast<std::int16_t>(Aster);
  encoding::BuildPcToScaleTable(tables_);
  encoding::BuildScaleToPcTable(tables_);
  timer_ = std::make_unique<platform::PeriodicTimer>([this] { Tick(); }, options_.TickMs);
}

ProductSync::~ProductSync() {
  *alive_ = false;
}

void ProductSync::Start() {
  try {
    lists_.LoadRecords(store_);
  } catch (const StoreError& e) {
    onEvent_(std::string("error: price lists: ") + e.what());
  }
  running_ = true;
  Refresh();
  timer_->SetEnabled(true);
}

void ProductSync::Stop() {
  if (!running_) return;
  running_ = false;
  timer_->SetEnabled(false);
  RecordSynced();
  // What each scale has had written since the last import outlives this run.
  for (const auto& [ip, s] : lists_.Scales()) Record(ip, s);
}

void ProductSync::Refresh() {
  nextRefresh_ = platform::NowMs() + options_.RefreshMs;
  try {
    if (lists_.SetCatalogue(store_.Catalogue())) {
      onEvent_("price list: " + std::to_string(lists_.Size()) + " product(s)");
    }
    if (lists_.SetShopTexts(store_.ShopTextList(false))) onEvent_("price list: new shop texts");
  } catch (const StoreError& e) {
    onEvent_(std::string("error: price lists: ") + e.what());
  }
}

void ProductSync::ImportCatalogue(const std::vector<Product>& products) {
  store_.ReplaceCatalogue(products);
  // Not read here: a step of the sync may be waiting on an exchange with a product of the old
  // list in hand.
  nextRefresh_ = 0;
}

PriceLists::PriceLists() : byMemory_(kMemories) {}

void PriceLists::LoadRecords(CatalogueStore& store) {
  for (SyncedMemory& m : store.Synced()) {
    scales_[m.IP].Synced[m.Written.Memory] = std::move(m.Written);
  }
  for (const ScaleSyncRecord& r : store.ScaleSync()) {
    Scale& s = scales_[r.IP];
    s.LastError = r.LastError;
    s.Written = r.Written;
  }
  for (ShopTexts& t : store.ShopTextList(true)) scales_[t.IP].TextsSynced = std::move(t);
}

bool PriceLists::SetCatalogue(std::vector<Product> products) {
  if (loaded_ && products == catalogue_) return false;
  // The first list read is the one the recorded counts belong to.
  const bool first = !loaded_;
  loaded_ = true;
  catalogue_ = std::move(products);
  for (auto& list : byMemory_) list.clear();
  for (std::size_t i = 0; i < catalogue_.size(); ++i) {
    const int m = catalogue_[i].Memory;
    if (m >= 0 && m < kMemories) byMemory_[static_cast<std::size_t>(m)].push_back(i);
  }
  // A new price list: every scale counts its writes afresh.
  if (!first) {
    for (auto& [ip, s] : scales_) s.Written = 0;
  }
  EveryScaleAgain();
  return true;
}

bool PriceLists::SetShopTexts(std::vector<ShopTexts> texts) {
  if (texts.size() == texts_.size() && std::equal(texts.begin(), texts.end(), texts_.begin(),
                                                  [](const ShopTexts& a, const ShopTexts& b) {
                                                    return a.IP == b.IP && a.SameLines(b);
                                                  })) {
    return false;
  }
  texts_ = std::move(texts);
  EveryScaleAgain();
  return true;
}

// Something to bring onto the scales: every scale gets its chance at once.
void PriceLists::EveryScaleAgain() {
  for (auto& [ip, s] : scales_) {
    s.Failures = 0;
    s.RetryAt = 0;
    s.Cursor = 0;
    s.Idle = false;
  }
}

const ShopTexts* PriceLists::TextsFor(const std::string& ip) const {
  const ShopTexts* hall = nullptr;
  for (const ShopTexts& t : texts_) {
    if (t.IP == ip) return &t;
    if (t.IP.empty()) hall = &t;
  }
  return hall;
}

const Product* PriceLists::TargetFor(const std::string& ip, int memory) const {
  for (const std::size_t i : byMemory_[static_cast<std::size_t>(memory)]) {
    if (catalogue_[i].AppliesTo(ip)) return &catalogue_[i];
  }
  return nullptr;
}

PriceLists::Work PriceLists::WorkFor(const std::string& ip, const Scale& scale, int memory) const {
  if (memory == kTextsSlot) {
    // Texts no longer set stay on the scale: it has no empty state to go back to.
    const ShopTexts* texts = TextsFor(ip);
    if (!texts) return Work::None;
    if (!scale.TextsSynced || !scale.TextsSynced->SameLines(*texts)) return Work::Write;
    return scale.TextsConfirmed ? Work::None : Work::Verify;
  }
  const auto synced = scale.Synced.find(memory);
  return MemoryWork(TargetFor(ip, memory), synced == scale.Synced.end() ? nullptr : &synced->second,
                    scale.Confirmed.test(static_cast<std::size_t>(memory)));
}

PriceLists::Work PriceLists::MemoryWork(const Product* target, const Product* synced,
                                        bool confirmed) {
  if (!target) return synced ? Work::Clear : Work::None;
  if (!synced || !synced->SameRecord(*target)) return Work::Write;
  return confirmed ? Work::None : Work::Verify;
}

bool ProductSync::LinkFree(const std::string& ip) const {
  return LinkOf(ip).Idle(ip);
}

std::uint8_t ProductSync::Run(const std::string& ip, const commands::CommandDef& def,
                              const commands::Filled& filled,
                              const std::function<bool(const link::Answer&)>& decode) {
  const auto* request = std::get_if<link::Request>(&filled);
  if (request == nullptr) return ErrArgument;
  const engine::Result result = LinkOf(ip).Call(ip, engine::Request{def.Row, *request});
  if (result.Outcome != engine::Status::Answered) return result.ErrNumber();
  commands::ClearAnswerSlots(answers_);
  if (decode && !decode(result.Answer())) return ErrBadContent;
  return ErrNone;
}

int ProductSync::AnswerInt(std::uint8_t slot) const {
  try {
    return static_cast<int>(answers_(slot).AsDouble());
  } catch (const std::exception&) {
    return -1;
  }
}

std::string ProductSync::AnswerText(std::uint8_t slot) const {
  const Variant& v = answers_(slot);
  return v.kind() == VariantKind::Text ? v.text() : std::string();
}

void ProductSync::UseSerialLine(std::string key, ScaleLink& link) {
  serial_ = std::move(key);
  serialLink_ = &link;
}

void ProductSync::LineLost() {
  if (!serial_) return;
  Scale& s = lists_.Scales()[*serial_];
  s.Confirmed.reset();
  s.TextsConfirmed = false;
  s.Cursor = 0;
  s.Idle = false;
}

void ProductSync::Tick() {
  if (!running_ || busy_) return;
  if (platform::NowMs() >= recordAt_) RecordSynced();
  if (platform::NowMs() >= nextRefresh_) Refresh();
  LookAtConnections();
  if (!posted_) Continue();
}

void ProductSync::Continue() {
  posted_ = false;
  if (!running_ || busy_) return;
  if (!Step()) return;
  // The next exchange waits behind whatever the last one let in (a re-activation after a sale
  // is posted before this): posted calls run in the order posted.
  PostContinue();
}

void ProductSync::PostContinue() {
  posted_ = true;
  std::weak_ptr<bool> alive = alive_;
  platform::EventLoop::Current().Post([this, alive] {
    if (alive.lock() && *alive.lock()) Continue();
  });
}

void ProductSync::LookAtConnections() {
  auto& scales = lists_.Scales();
  for (auto& [ip, s] : scales) s.Connected = false;
  // A scale on a new connection has reconnected: it is read back again.
  for (const engine::ScaleState& state : engine_.Scales()) {
    if (!state.Connected) continue;
    // The serial line's session is listed by its key: its sales carry no IP.
    Scale& s = scales[state.IP.empty() && serial_ ? *serial_ : state.IP];
    if (s.Connection != state.Connection) {
      s.Connection = state.Connection;
      s.Confirmed.reset();
      s.TextsConfirmed = false;
      s.Unread.reset();
      s.Failures = 0;
      s.RetryAt = 0;
      s.Cursor = 0;
      s.Idle = false;
    }
    s.Connected = true;
  }
}

bool ProductSync::Step() {
  const std::int64_t now = platform::NowMs();
  // Round robin over the scales, from the one after the last served.
  auto& scales = lists_.Scales();
  std::vector<std::string> order;
  for (const auto& [ip, s] : scales) {
    // A scale whose session is busy (a sale's acknowledgement, a call) is left for later.
    if (s.Connected && s.RetryAt <= now && !s.Idle && LinkFree(ip)) order.push_back(ip);
  }
  if (order.empty()) return false;
  std::rotate(order.begin(), std::upper_bound(order.begin(), order.end(), lastScale_), order.end());
  for (const std::string& ip : order) {
    Scale& s = scales[ip];
    int memory = -1;
    Work work = Work::None;
    if (s.Unread) {
      memory = *s.Unread;
      work = Work::Verify;
    } else {
      for (int k = 0; k < kSlots && work == Work::None; ++k) {
        const int m = (s.Cursor + k) % kSlots;
        work = lists_.WorkFor(ip, s, m);
        if (work != Work::None) memory = m;
      }
    }
    if (work == Work::None) {
      s.Idle = true;
      // Said once per coming into sync, for the log and for whoever waits on it.
      if (!s.ToldInSync && s.Failures == 0) {
        s.ToldInSync = true;
        onEvent_("price list: " + ip + " in sync (" + std::to_string(s.Written) +
                 " memories written since the last import)");
      }
      continue;
    }
    s.ToldInSync = false;
    lastScale_ = ip;
    s.Cursor = memory;
    busy_ = true;
    if (memory == PriceLists::kTextsSlot) {
      StepTexts(ip, s, work);
      busy_ = false;
      return true;
    }
    try {
      const Product* target = lists_.TargetFor(ip, memory);
      const auto m16 = static_cast<std::int16_t>(memory);
      if (work != Work::Verify) {
        const Product cleared{};
        const Product& p = target ? *target : cleared;
        ++writes_;
        const bool changG = p.GPrice.has_value() || p.GWeight.has_value();
        const std::uint8_t err = Run(
            ip, commands::kWriteDirectMemory,
            commands::FillWriteDirectMemory(
                tables_, m16, static_cast<std::int16_t>(p.Type), target ? p.Name : std::string(),
                static_cast<float>(p.Price), static_cast<double>(p.GPrice.value_or(0)),
                static_cast<double>(p.GWeight.value_or(0)), changG));
        if (err != ErrNone) {
          Failed(ip, s,
                 "memory " + std::to_string(memory) + ": the write was not accepted (" +
                     ErrText(err) + ")");
          busy_ = false;
          return true;
        }
        ++s.Written;
        s.Unread = memory;
        // What came for the scale meanwhile (a sale's acknowledgement) goes first; the
        // read-back follows.
        if (!LinkFree(ip)) {
          busy_ = false;
          return true;
        }
      }
      std::uint8_t err = ErrNone;
      const bool equal = ReadsBack(ip, memory, target, err);
      const bool afterWrite = s.Unread.has_value();
      if (err != ErrNone) {
        Failed(
            ip, s,
            "memory " + std::to_string(memory) + ": the read-back failed (" + ErrText(err) + ")");
      } else {
        s.Unread.reset();
        if (equal) {
          if (target) {
            s.Confirmed.set(static_cast<std::size_t>(memory));
            if (afterWrite) {
              s.Synced[memory] = *target;
              if (verified_.empty()) recordAt_ = platform::NowMs() + options_.RecordMs;
              verified_.push_back({ip, *target, UtcNow()});
              if (verified_.size() >= 256) RecordSynced();
            }
          } else {
            s.Confirmed.reset(static_cast<std::size_t>(memory));
            s.Synced.erase(memory);
            RecordSynced();  // an earlier record of this memory goes first
            store_.ForgetSynced(ip, memory);
          }
          Succeeded(ip, s);
        } else if (afterWrite) {
          Failed(ip, s, "memory " + std::to_string(memory) + " does not read back as written");
        } else {
          // Changed behind the collector's back (at the keypad, say): written again.
          s.Synced.erase(memory);
          onEvent_("price list: " + ip + " memory " + std::to_string(memory) +
                   " differs from what was written; writing it again");
        }
      }
    } catch (const std::exception& e) {
      Failed(ip, s, e.what());
    }
    busy_ = false;
    return true;
  }
  return false;
}

bool ProductSync::ReadsBack(const std::string& ip, int memory, const Product* target,
                            std::uint8_t& err) {
  ++reads_;
  err = Run(ip, commands::kReadDirectMemory,
            commands::FillReadDirectMemory(static_cast<std::int16_t>(memory)),
            [this](const link::Answer& answer) {
              return commands::DecodeReadDirectMemory(answer, answers_, tables_);
            });
  if (err != ErrNone) return false;
  const int record = AnswerInt(1);
  if (!target) return record == 0;
  if (record != kProductRecord || AnswerInt(6) != target->Type) return false;
  const std::string name(encoding::TrimSpaces(AnswerText(2)));
  if (name != NameAsRead(target->Name, tables_.ModelCode)) return false;
  if (!SameSingle(answers_(3).AsDouble(), target->Price)) return false;
  if (target->GPrice && !SameSingle(answers_(4).AsDouble(), *target->GPrice)) return false;
  if (target->GWeight && !SameSingle(answers_(5).AsDouble(), *target->GWeight)) return false;
  return true;
}

void ProductSync::StepTexts(const std::string& ip, Scale& s, Work work) {
  const ShopTexts* target = lists_.TextsFor(ip);
  if (!target) return;
  try {
    if (work != Work::Verify) {
      ++writes_;
      const std::uint8_t err =
          Run(ip, commands::kWriteDescription,
              commands::FillWriteDescription(tables_, target->Line1, target->Line2));
      if (err != ErrNone) {
        Failed(ip, s, "shop texts: the write was not accepted (" + ErrText(err) + ")");
        return;
      }
      s.Unread = PriceLists::kTextsSlot;
      if (!LinkFree(ip)) return;  // the read-back follows what came for the scale meanwhile
    }
    const bool afterWrite = s.Unread.has_value();
    ++reads_;
    const std::uint8_t err =
        Run(ip, commands::kReadDescription, link::Request{}, [this](const link::Answer& answer) {
          return commands::DecodeReadDescription(answer, answers_, tables_);
        });
    if (err != ErrNone) {
      Failed(ip, s, "shop texts: the read-back failed (" + ErrText(err) + ")");
      return;
    }
    s.Unread.reset();
    const std::int16_t model = tables_.ModelCode;
    const bool equal = AnswerText(1) == ShopTextAsRead(target->Line1, model) &&
                       AnswerText(2) == ShopTextAsRead(target->Line2, model);
    if (equal) {
      s.TextsConfirmed = true;
      if (afterWrite) {
        ShopTexts written = *target;
        written.IP = ip;
        s.TextsSynced = written;
        try {
          store_.MarkShopTextsSynced(written);
        } catch (const StoreError& e) {
          // Kept in memory all the same; at worst a restarted collector writes them again.
          onEvent_(std::string("error: price lists: ") + e.what());
        }
      }
      Succeeded(ip, s);
    } else if (afterWrite) {
      Failed(ip, s, "shop texts do not read back as written");
    } else {
      s.TextsSynced.reset();
      onEvent_("price list: " + ip +
               " shop texts differ from what was written; writing them again");
    }
  } catch (const std::exception& e) {
    Failed(ip, s, e.what());
  }
}

void ProductSync::RecordSynced() {
  if (verified_.empty()) return;
  try {
    store_.MarkSynced(verified_);
  } catch (const StoreError& e) {
    // Kept in memory all the same; at worst a restarted collector writes them again.
    onEvent_(std::string("error: price lists: ") + e.what());
  }
  verified_.clear();
}

void ProductSync::Failed(const std::string& ip, Scale& scale, const std::string& why) {
  // An exchange a stop cut short says nothing of the scale.
  if (!running_) return;
  if (serial_ && ip == *serial_) LineLost();
  ++scale.Failures;
  const int shift = std::min(scale.Failures - 1, 20);
  scale.RetryAt = platform::NowMs() + std::min(options_.RetryMs << shift, options_.MaxRetryMs);
  if (scale.LastError == why) return;  // reported once
  scale.LastError = why;
  onEvent_("error: price list on " + ip + ": " + why);
  Record(ip, scale);
}

void ProductSync::Succeeded(const std::string& ip, Scale& scale) {
  scale.Failures = 0;
  scale.RetryAt = 0;
  if (scale.LastError.empty()) return;
  scale.LastError.clear();
  Record(ip, scale);
}

void ProductSync::Record(const std::string& ip, const Scale& scale) {
  try {
    store_.RecordScaleSync({ip, scale.LastError, scale.Written, UtcNow()});
  } catch (const StoreError&) {
    // The sale store reports a database that refuses writes; the state is kept in memory.
  }
}

std::vector<ScaleSyncStatus> PriceLists::Status() const {
  std::vector<ScaleSyncStatus> list;
  for (const auto& [ip, s] : scales_) {
    ScaleSyncStatus st;
    st.IP = ip;
    st.Connected = s.Connected;
    st.Written = s.Written;
    st.LastError = s.LastError;
    // An offline scale is read back when it comes; only what differs is pending meanwhile.
    const auto count = [&](Work w) {
      st.Pending += w == Work::Write || w == Work::Clear || (w == Work::Verify && s.Connected);
    };
    // A scale the sync found nothing to do for has nothing pending until the list or its
    // connection changes. Otherwise every memory, the records taken in order: a status of a
    // large hall is asked for several times a second.
    if (!(s.Idle && s.Connected)) {
      auto synced = s.Synced.begin();
      for (int m = 0; m < kMemories; ++m) {
        while (synced != s.Synced.end() && synced->first < m) ++synced;
        const bool recorded = synced != s.Synced.end() && synced->first == m;
        count(MemoryWork(TargetFor(ip, m), recorded ? &synced->second : nullptr,
                         s.Confirmed.test(static_cast<std::size_t>(m))));
      }
      count(WorkFor(ip, s, kTextsSlot));
    }
    st.State = s.Failures > 0 ? "failing" : st.Pending > 0 ? "pending" : "in-sync";
    list.push_back(std::move(st));
  }
  return list;
}

}  // namespace scalelink::hall
