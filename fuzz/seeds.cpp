// Writes the seed corpora of the fuzz targets, real frames built by the library's own frame
// builders: `fuzz_seeds <fuzz/corpus>`. Run by hand when an input format changes; the files it
// writes are committed.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "input.h"
#include "link/command_table.h"
#include "link/frame.h"
#include "sales/sale_decoder.h"

namespace {

using namespace scalelink;
using fuzz::AppendByte;
using fuzz::AppendPiece;
namespace fs = std::filesystem;

// Builds one sale-packet frame holding count records, each the ten bytes EncodeSaleRecord makes.
// Only Vazni (true for even k), Memory (298 + k) and FactorNo (332 + k) vary, so Sales(3) carries
// memories 298, 299 and 300. repeat goes to BuildFrame unchanged, and Price 66036 and Weight 1000
// stay under the 131071 ceiling that sale_packet checks.
std::string Sales(int count, std::uint8_t repeat = 0) {
  std::vector<std::uint8_t> payload;
  for (int k = 0; k < count; ++k) {
    sales::SaleRecord sale;
    sale.Vazni = k % 2 == 0;
    sale.Memory = static_cast<std::uint16_t>(298 + k);
    sale.Hour = 9;
    sale.Minute = 30;
    sale.Year = 1391;
    sale.Month = 3;
    sale.Day = 14;
    sale.FactorNo = static_cast<std::uint16_t>(332 + k);
    sale.Price = 66036;
    sale.Weight = 1000;
    const auto bytes = sales::EncodeSaleRecord(sale);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  return link::BuildFrame(link::kSalePacketCode, payload, repeat);
}

// Leaves BuildFrame's third argument at its default, unlike Sales.
std::string Frame(std::uint8_t code, std::vector<std::uint8_t> payload) {
  return link::BuildFrame(code, payload);
}

// Built once before main by the library's own builder, so these frames follow the frame format as
// the library has it. kAck has an empty payload and kWeight a four-byte one.
const std::string kAck = Frame(link::kAcknowledgeCode, {});
const std::string kWeight = Frame(36, {0x12, 0x34, 0x56, 0});
const std::string kRefusal = Frame(link::kRefusalCode, {});

// serial_receiver: row, flags, pieces.
std::string Serial(std::uint8_t row, std::uint8_t flags, const std::vector<std::string>& pieces) {
  std::string out;
  // The harness reads the row as 1 + byte % 50, so writing row - 1 gives back row for rows 1 to
  // 50.
  AppendByte(out, row - 1);
  // Flags go out raw: bit 0 makes an exchange wait, bit 1 delivers character by character, and
  // bits 2-5 pick how many rows are already logged.
  AppendByte(out, flags);
  for (const auto& p : pieces) AppendPiece(out, p);
  return out;
}

// lan_dispatch: row, flags, then (meta, piece) per arrival.
struct Arrival {
  // meta carries the bits the harness reads. takeover and gap are written only when bits 3 and 4
  // are set, so an initializer like {2, kWeight} leaves both out.
  int meta;
  std::string bytes;
  std::string takeover = {};  // meta bit 3: another scale's message that takes row 1
  int gap = 0;                // meta bit 4: this many times 8 ms pass before it arrives
};
std::string Lan(std::uint8_t row, int depth, const std::vector<Arrival>& arrivals) {
  std::string out;
  AppendByte(out, row - 1);
  // The harness keeps only bit 0 of this byte, as the exchange depth.
  AppendByte(out, depth);
  for (const auto& a : arrivals) {
    AppendByte(out, a.meta);
    // Fields go out in the order the harness reads them: meta, new row, gap, piece, takeover. A
    // new exchange here always begins at the ReadWeight row, written minus one as above.
    if (a.meta & 4) AppendByte(out, link::ReadWeight - 1);
    if (a.meta & 16) AppendByte(out, a.gap);
    AppendPiece(out, a.bytes);
    if (a.meta & 8) AppendPiece(out, a.takeover);
  }
  return out;
}

// sale_packet: stored messages, then index selectors.
std::string Stored(const std::vector<std::pair<std::string, std::string>>& messages,
                   const std::vector<int>& selectors) {
  std::string out;
  // The harness stores 1 + byte % 4 messages, so one to four messages round-trip. Each gets a meta
  // byte of 0, which leaves it unconsumed.
  AppendByte(out, static_cast<int>(messages.size()) - 1);
  for (const auto& [ip, data] : messages) {
    AppendByte(out, 0);
    AppendPiece(out, ip);
    AppendPiece(out, data);
  }
  // Each selector is one byte. A selector that is 7 mod 8 makes the harness read the next eight
  // bytes as a raw double.
  for (int s : selectors) AppendByte(out, s);
  return out;
}

// frame_joiner, any bytes: mode 0, then (meta, piece) per arrival.
std::string Joined(const std::vector<std::pair<int, std::string>>& arrivals) {
  std::string out;
  // Mode 0 of the frame_joiner input; GoodFrames writes mode 1.
  AppendByte(out, 0);
  for (const auto& [meta, bytes] : arrivals) {
    AppendByte(out, meta);
    AppendPiece(out, bytes);
  }
  return out;
}

// frame_joiner, good frames: mode 1, the frames, then the sizes of the arrivals.
std::string GoodFrames(const std::vector<std::vector<std::uint8_t>>& payloads,
                       const std::vector<int>& sizes) {
  std::string out;
  AppendByte(out, 1);
  // This is the frame count minus one. Each frame then follows as its code (always the sale-packet
  // code), a zero byte, the payload size and the payload.
  AppendByte(out, static_cast<int>(payloads.size()) - 1);
  for (const auto& payload : payloads) {
    AppendByte(out, link::kSalePacketCode);
    AppendByte(out, 0);
    AppendByte(out, static_cast<int>(payload.size()));
    for (std::uint8_t b : payload) AppendByte(out, b);
  }
  // Each arrival size is written minus one, so good-frames-split's sizes 1, 7, 64, 3 and 150 go
  // out as 0, 6, 63, 2 and 149.
  for (int size : sizes) AppendByte(out, size - 1);
  return out;
}

// engine_session: the row as its place among the rows a command uses.
int RowSelector(std::uint8_t row) {
  // Counts the rows below row whose built-in Code is nonzero, skipping rows without a code. If
  // only rows 1 and 3 below row 4 had codes, row 4 would give index 2.
  int index = 0;
  for (int r = 1; r < row; ++r) index += link::BuiltInRow(static_cast<std::uint8_t>(r)).Code != 0;
  return index;
}

// The serial line's path of engine_session: mode bit 1, and the last byte of its request.
struct OnLine {
  int last;
  bool echoed = false;  // a good exchange: the echo of that byte comes back first
};

// engine_session, any bytes: mode 0 (2 on the line), the row, then (meta, piece) per arrival.
std::string Session(std::uint8_t row, const std::vector<std::pair<int, std::string>>& arrivals,
                    std::optional<OnLine> line = std::nullopt) {
  std::string out;
  // The mode byte is 0, or 2 when the exchange runs on the serial line.
  AppendByte(out, line ? 2 : 0);
  AppendByte(out, RowSelector(row));
  if (line) AppendByte(out, line->last);
  for (const auto& [meta, bytes] : arrivals) {
    AppendByte(out, meta);
    AppendPiece(out, bytes);
  }
  return out;
}

// engine_session, a good exchange: mode 1, the row, the reports before and after the answer (per
// report: repeat, record count, record bytes), the answer's payload (an activation's: its record
// count first), then the sizes of the arrivals.
struct SessionReport {
  int repeat;
  int records;
};
std::string GoodExchange(std::uint8_t row, const std::vector<SessionReport>& before, int ackRecords,
                         const std::vector<SessionReport>& after, const std::vector<int>& sizes,
                         std::optional<OnLine> line = std::nullopt) {
  std::string out;
  // Mode bits: 1 for a good exchange, 2 on the line, and 4 when the line echoes the request's last
  // byte first.
  AppendByte(out, 1 | (line ? 2 : 0) | (line && line->echoed ? 4 : 0));
  AppendByte(out, RowSelector(row));
  if (line) AppendByte(out, line->last);
  AppendByte(out, static_cast<int>(before.size()));
  AppendByte(out, static_cast<int>(after.size()));
  // fill keeps counting across the reports before, the answer and the reports after. Each byte's
  // value therefore comes from its place in the whole sequence: the first report byte is 37, the
  // next 74.
  int fill = 1;
  const auto reports = [&](const std::vector<SessionReport>& list) {
    for (const SessionReport& r : list) {
      AppendByte(out, r.repeat);
      AppendByte(out, r.records);
      // Ten bytes per record.
      for (int b = 0; b < r.records * 10; ++b) AppendByte(out, fill++ * 37);
    }
  };
  reports(before);
  const link::CommandDescriptor d = link::BuiltInRow(row);
  // Frames are five-byte groups, four data bytes and a check byte. An AnswerLength of 10 gives (10
  // - 5) / 5 * 4 = 4 payload bytes.
  int n = (d.AnswerLength - 5) / 5 * 4;
  // An activation's payload size does not come from the table. Its record count is written first
  // and ten bytes per record follow, so an ackRecords of 3 adds 30 bytes.
  if (row == link::ActivateScale) {
    AppendByte(out, ackRecords);
    n = ackRecords * 10;
  }
  for (int b = 0; b < n; ++b) AppendByte(out, fill++ * 11);
  reports(after);
  // Sizes are written minus one, as in GoodFrames.
  for (int size : sizes) AppendByte(out, size - 1);
  return out;
}

std::string Text(int op, int model, const std::string& text) {
  std::string out;
  AppendByte(out, op);
  // The op and model bytes come first, then the text as raw bytes.
  AppendByte(out, model);
  return out + text;
}

void Write(const fs::path& dir, const std::string& name, const std::string& bytes) {
  // Creates the target's directory on every write, so a fresh corpus root needs no setup.
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  // Exits with 2 on anything but exactly one argument.
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <corpus directory>\n";
    return 2;
  }
  const fs::path root = argv[1];
  using link::Command;

  // Each subdirectory is named after the fuzz target whose input format the matching builder above
  // follows.
  const fs::path serial = root / "serial_receiver";
  Write(serial, "weight-answer", Serial(Command::ReadWeight, 1, {kWeight}));
  Write(serial, "refusal", Serial(Command::ReadWeight, 1, {kRefusal}));
  Write(serial, "ack-then-report", Serial(Command::ActivateScale, 1, {kAck + Sales(3)}));
  Write(serial, "sales-in-ack",
        Serial(Command::ActivateScale, 1,
               {link::BuildFrame(link::kAcknowledgeCode, {1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11,
                                                          12, 13, 14, 15, 16, 17, 18, 19, 20})}));
  Write(serial, "unsolicited-report", Serial(Command::ReadWeight, 0, {Sales(10, 1)}));
  Write(serial, "characters-answer", Serial(Command::ReadWeight, 3, {kWeight, Sales(2)}));
  // Flags 2 | 60 = 62 mean character by character with no exchange waiting. Bits 2-5 are all set,
  // which picks 9999 rows already logged, so the next row reaches the growth at 10000.
  Write(serial, "characters-report-log-full", Serial(Command::ReadWeight, 2 | 60, {Sales(1)}));

  const fs::path lan = root / "lan_dispatch";
  Write(lan, "weight-answer", Lan(Command::ReadWeight, 1, {{0, kWeight}}));
  // Meta 1 sends the first weight from the other scale. Meta 2 sends the second from the addressed
  // scale and collects it.
  Write(lan, "weight-from-another", Lan(Command::ReadWeight, 1, {{1, kWeight}, {2, kWeight}}));
  Write(lan, "ack-and-report", Lan(Command::ActivateScale, 1, {{2, kAck + Sales(10)}}));
  // Meta 2 | 8 collects the answer, but first a one-sale report from the other scale takes row 1.
  Write(lan, "ack-and-report-row-taken",
        Lan(Command::ActivateScale, 1, {{2 | 8, kAck + Sales(2), Sales(1)}}));
  Write(lan, "report-while-waiting", Lan(Command::ReadWeight, 1, {{1, Sales(2)}, {2, kWeight}}));
  // Meta 6 begins a new ReadWeight exchange before the weight arrives, then collects the weight.
  Write(lan, "report-then-new-exchange",
        Lan(Command::ActivateScale, 0, {{0, Sales(1)}, {6, kWeight}}));
  // The report is cut after 7 bytes. The second piece arrives after 10 × 8 = 80 ms and ends with
  // the weight's first 3 bytes.
  Write(lan, "report-and-answer-in-pieces",
        Lan(Command::ReadWeight, 1,
            {{0, Sales(2).substr(0, 7)},
             {16, Sales(2).substr(7) + kWeight.substr(0, 3), "", 10},
             {2, kWeight.substr(3)}}));
  // Six bytes of the weight arrive first; 130 × 8 = 1040 ms then pass before the whole weight
  // arrives.
  Write(lan, "piece-left-too-long",
        Lan(Command::ReadWeight, 1, {{0, kWeight.substr(0, 6)}, {2 | 16, kWeight, "", 130}}));
  Write(lan, "short-and-wrong-length",
        Lan(Command::ReadWeight, 1, {{0, "\x00\x00"}, {2, kWeight.substr(0, 9)}}));

  const fs::path sale = root / "sale_packet";
  // With three stored messages, selectors 0, 8 and 16 give indices 1, 2 and 3. Selector 1 gives
  // 1.5, 3 gives NaN, 4 gives negative infinity (bit 3 clear) and 6 gives 1e300.
  Write(sale, "three-messages",
        Stored({{" 127.0.0.2 ", Sales(3, 7)}, {"", Sales(10)}, {"10.0.0.9", kAck}},
               {0, 8, 16, 1, 3, 4, 6}));
  // The length byte 0x19 is 25, not a multiple of 10, so the packet is not decoded. Selectors 0
  // and 2 read it at indices 1 and 0.5.
  Write(sale, "bad-length", Stored({{"127.0.0.2", Sales(1).substr(0, 3) + "\x19"}}, {0, 2}));

  const fs::path joiner = root / "frame_joiner";
  const std::string report = Sales(10);
  Write(joiner, "report-in-two-pieces",
        Joined({{0, report.substr(0, 65)}, {10, report.substr(65)}}));
  Write(joiner, "ack-and-report", Joined({{0, kAck + Sales(3)}}));
  Write(joiner, "late-rest-then-frame",
        Joined({{0, report.substr(0, 40)}, {1 | 100, report.substr(40) + kWeight}}));
  Write(joiner, "garbage-then-report",
        Joined({{0, std::string("\x01\x02\x03\x00\x00\x14\xFF", 7)}, {2, Sales(1)}}));
  Write(joiner, "bad-check-then-weight", Joined({{0, Sales(2).substr(0, 29) + "\x7F" + kWeight}}));
  // The payloads are 3, 0 and 100 bytes long.
  Write(joiner, "good-frames-split",
        GoodFrames({{1, 2, 3}, {}, std::vector<std::uint8_t>(100, 9)}, {1, 7, 64, 3, 150}));

  const fs::path session = root / "engine_session";
  const std::string wrongWeight = Frame(36, {1, 2, 3, 4, 5, 6, 7, 8});
  // Meta bits of engine_session arrivals, as these seeds use them.
  constexpr int kAwait = 2, kStop = 4, kExpire = 1;
  Write(session, "weight-answer", Session(Command::ReadWeight, {{kAwait, kWeight}}));
  Write(session, "report-while-waiting",
        Session(Command::ReadWeight, {{kAwait, Sales(2, 3)}, {0, kWeight}}));
  Write(session, "ack-and-report", Session(Command::ActivateScale, {{kAwait, kAck + Sales(3)}}));
  Write(session, "wrong-length-then-right",
        Session(Command::ReadWeight, {{kAwait, wrongWeight}, {8, kWeight}}));
  Write(session, "refusal-then-late-answer",
        Session(Command::ReadWeight, {{kAwait, kRefusal}, {8, kWeight}}));
  // kExpire | (30 << 3) is 241: bit 0 set, with 30 in the bits from bit 3 up.
  Write(session, "answer-left-incomplete",
        Session(Command::ReadWeight, {{kAwait, kWeight.substr(0, 6)},
                                      {kExpire | (30 << 3), kWeight.substr(6) + kWeight}}));
  Write(session, "junk-then-report",
        Session(Command::ReadVersion,
                {{0, std::string("\x01\x02\x03\x00\x00\x14\xFF", 7)}, {kAwait, Sales(1)}}));
  Write(session, "stopped-waiting", Session(Command::ReadWeight, {{kAwait | kStop, kWeight}}));
  // One two-record report before, an acknowledgement carrying three records, then a ten-record
  // report with repeat 7.
  Write(session, "good-activation",
        GoodExchange(Command::ActivateScale, {{0, 2}}, 3, {{7, 10}}, {3, 40, 1, 80, 150}));
  Write(session, "good-weight", GoodExchange(Command::ReadWeight, {}, 0, {{1, 1}, {0, 0}}, {7, 9}));
  Write(session, "good-description",
        GoodExchange(Command::ReadDescription, {{2, 4}}, 0, {}, {150, 150}));
  // On the line: the request's last byte (an activation's is 0, as the answer's first; the weight
  // request's is 0x52), heard back first or not.
  Write(session, "line-echo-then-weight",
        Session(Command::ReadWeight, {{kAwait, "\x52"}, {0, kWeight}}, OnLine{0x52}));
  Write(session, "line-ack-without-echo",
        Session(Command::ActivateScale, {{kAwait, kAck.substr(0, 1)}, {0, kAck.substr(1)}},
                OnLine{0}));
  Write(session, "line-echoed-activation",
        GoodExchange(Command::ActivateScale, {}, 0, {{3, 2}}, {1, 5, 30}, OnLine{0, true}));
  Write(session, "line-unechoed-activation",
        GoodExchange(Command::ActivateScale, {}, 2, {}, {2, 40}, OnLine{0}));
  Write(session, "line-echoed-weight",
        GoodExchange(Command::ReadWeight, {{1, 1}}, 0, {}, {1, 1, 40}, OnLine{0x52, true}));

  const fs::path text = root / "text_conversions";
  Write(text, "persian-centred", Text(8, 1, "\xD9\x86\xD8\xA7\xD9\x86 \xD9\x84\xD8\xA7"));
  Write(text, "farsi-yeh-digits-model3", Text(0, 3, "\xDB\x8C \xDB\xB1\xDB\xB2 abc"));
  Write(text, "invalid-utf8", Text(1, 1, "\xC3\x28\xE2\x82\xFF\xF0\x9F\x98"));
  // Every byte value from 0 to 255, once each and in order.
  Write(text, "all-codes", Text(2, 1, [] {
          std::string all;
          for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
          return all;
        }()));
  Write(text, "serial", Text(3, 1, "ZSN123456-789"));
  Write(text, "months", Text(4, 1, std::string("\x0C\x05\x6F\x00\x05\x70", 6)));

  const fs::path console = root / "console_line";
  Write(console, "call", "ReadWeight \"127.0.0.2\"");
  Write(console, "dispid", "@1610809389 \"127.0.0.1\"");
  Write(console, "set", "Model = 2");
  Write(console, "wait", ".wait scales 3 30000");
  Write(console, "pump", ".pump 3000");
  Write(console, "persian", "WriteDescription \"\xD9\x86\xD8\xA7\xD9\x86\" \"end\" \"127.0.0.2\"");
  Write(console, "frame-text", "BufferProcessing \"\\u0000\\u0081\\u0014\\n\" 1e12 true -7");
  return 0;
}
