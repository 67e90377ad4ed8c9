// Sale decoding as the host polls it: ReadSalePacket on any stored message, at any index a host
// can pass (whole, half, negative, huge, NaN, infinite), and the record layout both ways.
//
// Input: the number of stored messages (1 + byte % 4), each a meta byte (bit 0: consumed) with an
// IP piece and a data piece; then indices, each a selector byte (and eight bytes of a double
// for selector 255).
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "input.h"
#include "link/frame_layout.h"
#include "link/receiver.h"
#include "sales/sale_decoder.h"

namespace scalelink::fuzz {
namespace {

using namespace link;

double IndexFrom(Input& in, std::size_t stored) {
  const std::uint8_t selector = in.Byte();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  switch (selector % 8) {
    case 0:
      return static_cast<double>(1 + selector / 8 % stored);
    case 1:
      return static_cast<double>(1 + selector / 8 % stored) + 0.5;
    case 2:
      return static_cast<double>(1 + selector / 8 % stored) - 0.5;
    case 3:
      return kNaN;
    case 4:
      return selector & 8 ? kInf : -kInf;
    case 5:
      return -static_cast<double>(selector);
    case 6:
      return 1e300;
    default: {
      std::uint8_t raw[8];
      for (auto& b : raw) b = in.Byte();
      double d;
      std::memcpy(&d, raw, sizeof d);
      return d;
    }
  }
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void CheckSale(const sales::SaleSlots& slots, const LinkState& s, int k) {
  sales::SaleRecordBytes bytes;
  for (int j = 0; j < sales::kSaleRecordBytes; ++j) {
    bytes[static_cast<std::size_t>(j)] = s.SaleReceiveBuffer(
        static_cast<std::size_t>(PayloadPosition(sales::kSaleRecordBytes * k + j + 1)));
  }
  const sales::SaleRecord sale = sales::DecodeSaleRecord(bytes);
  // Every ten bytes are a sale: the layout holds no bit twice and leaves none out.
  FUZZ_CHECK(sales::EncodeSaleRecord(sale) == bytes);

  const std::size_t b = 7 * static_cast<std::size_t>(k);
  FUZZ_CHECK(slots(b + 1) == Variant::Double(sale.Vazni ? 1 : 0));
  FUZZ_CHECK(slots(b + 2) == Variant::Integer(static_cast<std::int16_t>(sale.Memory)));
  FUZZ_CHECK(slots(b + 3).kind() == VariantKind::Text && slots(b + 3).text().size() == 5);
  FUZZ_CHECK(slots(b + 4).kind() == VariantKind::Text && slots(b + 4).text().size() == 10);
  FUZZ_CHECK(slots(b + 5) == Variant::Single(sale.FactorNo));
  FUZZ_CHECK(slots(b + 6) == Variant::Double(sale.Price) && sale.Price <= 131071);
  FUZZ_CHECK(slots(b + 7) == Variant::Double(sale.Weight) && sale.Weight <= 131071);
}

}  // namespace
}  // namespace scalelink::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scalelink;
  using namespace scalelink::link;
  using namespace scalelink::fuzz;
  Input in(data, size);
  static FreshLinkState fresh;
  LinkState& s = fresh.Next();
  const std::size_t stored = 1 + in.Byte() % 4;
  for (std::size_t i = 0; i < stored; ++i) {
    const bool consumed = in.Byte() & 1;
    std::string ip = in.Piece();
    const std::size_t row = AppendPacket(s, std::move(ip), in.Piece());
    s.Log(row).Consumed = consumed;
  }

  const Variant kUntouched = Variant::Text("untouched");
  while (!in.Empty()) {
    const double index = IndexFrom(in, stored);
    sales::SaleSlots slots;
    slots.Fill(kUntouched);
    std::uint8_t saleNumber = 200;
    const std::string ip = sales::ReadSalePacket(s, index, slots, saleNumber);

    const std::size_t row = LogRowOf(s.Log, index);
    if (row == 0 || row > stored) {
      // No message there (or an empty row of the log): nothing is decoded.
      FUZZ_CHECK(ip.empty());
      if (row == 0) FUZZ_CHECK(saleNumber == 200 && slots(1) == kUntouched);
      continue;
    }
    const PacketRecord& record = s.Log(row);
    const int length = record.Data.size() >= 4 ? static_cast<std::uint8_t>(record.Data[3]) : 0;
    const bool accepted = length % 10 == 0 && length <= 100;
    FUZZ_CHECK(ip == (accepted ? Trimmed(record.IP) : std::string()));
    if (!accepted) {
      FUZZ_CHECK(saleNumber == 200 && slots(1) == kUntouched);
      continue;
    }
    FUZZ_CHECK(saleNumber == length / 10 && s.InFlight.SaleRecordCount == saleNumber);
    FUZZ_CHECK(slots(sales::kAuxSlot) == Variant::Byte(record.Aux));
    for (int k = 0; k < saleNumber; ++k) CheckSale(slots, s, k);
    FUZZ_CHECK(saleNumber == 10 || slots(7 * saleNumber + 1) == kUntouched);

    // Reading a message again gives the same and marks nothing.
    sales::SaleSlots again;
    std::uint8_t againNumber = 0;
    const bool consumed = s.Log(row).Consumed;
    FUZZ_CHECK(sales::ReadSalePacket(s, index, again, againNumber) == ip);
    FUZZ_CHECK(againNumber == saleNumber && s.Log(row).Consumed == consumed);
  }
  return 0;
}
