// The one-byte request of command 19: the sale-memory read and the activation both send it.
#include "commands/command_values.h"

namespace scalelink::commands {

namespace {

// The data byte of an activation that follows a sale.
constexpr std::uint8_t kBeforeSaleByte = 170;

}  // namespace

link::Request FillSaleRequest(bool BeforSale) {
  return {{BeforSale ? kBeforeSaleByte : std::uint8_t{0}}};
}

}  // namespace scalelink::commands
