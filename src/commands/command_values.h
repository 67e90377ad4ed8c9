#pragma once
// Every command that talks to a scale, as values: its row and guard, a fill that makes its request
// from its typed arguments (or refuses them: ErrNumber 5, nothing sent) and a decode that reads
// an accepted answer into answer slots (false: the content is bad, ErrNumber 7). A command
// without a fill sends no payload; one without a decode leaves the slots as the exchange cleared
// them. None of them touches the link state or a control: those that convert text are handed the
// character tables to use, whose ModelCode picks the scale model's numbering.
#include <cstdint>
#include <string_view>

#include "commands/command_def.h"
#include "encoding/char_tables.h"
#include "link/command_io.h"
#include "link/command_table.h"
#include "values/variant.h"

namespace scalelink::commands {

// Scale identity and version.
inline constexpr CommandDef kReadScaleInfo{link::Command::ReadScaleInfo, Guard::Full};
inline constexpr CommandDef kWriteScaleInfo{link::Command::WriteScaleInfo, Guard::Full};
inline constexpr CommandDef kReadVersion{link::Command::ReadVersion, Guard::Full};
Filled FillWriteScaleInfo(std::uint8_t ModelID, std::uint8_t VerionID,
                          std::string_view SerialNumber);
bool DecodeReadScaleInfo(const link::Answer& answer, AnswerSlots& answers);
bool DecodeReadVersion(const link::Answer& answer, AnswerSlots& answers);

// Clock and date.
inline constexpr CommandDef kWriteClockDate{link::Command::WriteClockDate, Guard::Full};
inline constexpr CommandDef kReadClockDate{link::Command::ReadClockDate, Guard::Full};
Filled FillWriteClockDate(std::uint8_t CurrentMin, std::uint8_t CurrentHour,
                          std::uint8_t CurrentDay, std::uint8_t CurrentMonth,
                          std::int16_t CurrentYear);
bool DecodeReadClockDate(const link::Answer& answer, AnswerSlots& answers);

// Shop description texts.
inline constexpr CommandDef kWriteDescription{link::Command::WriteDescription, Guard::Full};
inline constexpr CommandDef kReadDescription{link::Command::ReadDescription, Guard::Full};
Filled FillWriteDescription(encoding::EncodingState& tables, std::string_view ShopName,
                            std::string_view Endmessage);
bool DecodeReadDescription(const link::Answer& answer, AnswerSlots& answers,
                           encoding::EncodingState& tables);

// Manager lock and access flags.
inline constexpr CommandDef kManagerLockOn{link::Command::ManagerLockOn, Guard::Full};
inline constexpr CommandDef kManagerLockOff{link::Command::ManagerLockOff, Guard::Full};
inline constexpr CommandDef kReadManagerLock{link::Command::ReadManagerLock, Guard::Full};
inline constexpr CommandDef kWriteAccessCode{link::Command::WriteAccessCode, Guard::Full};
bool DecodeReadManagerLock(const link::Answer& answer, AnswerSlots& answers);
Filled FillWriteAccessCode(std::uint8_t IDAcc, std::uint8_t BoudRate, std::uint8_t RenameMemoryAcc,
                           std::uint8_t RenameShopNameAcc, const Variant& ChangeClockDateAcc,
                           const Variant& ChangeDivisionAcc);

// Invoice and pavilion numbers.
inline constexpr CommandDef kWriteFactorNumber{link::Command::WriteFactorNumber, Guard::Full};
inline constexpr CommandDef kReadFactorNumber{link::Command::ReadFactorNumber, Guard::Full};
inline constexpr CommandDef kWritePavilionNumber{link::Command::WritePavilionNumber, Guard::Full};
Filled FillWriteFactorNumber(float FactorNumber);
bool DecodeReadFactorNumber(const link::Answer& answer, AnswerSlots& answers);
Filled FillWritePavilionNumber(std::uint8_t IDNo, std::uint8_t PavilionNo);

// EEPROM maintenance: these wait for a due activation pass instead of refusing.
inline constexpr CommandDef kEraseE2prom{link::Command::EraseE2prom, Guard::AfterDuePass};
inline constexpr CommandDef kDefaultEErom{link::Command::DefaultEErom, Guard::AfterDuePass};

// Live weight.
inline constexpr CommandDef kReadWeight{link::Command::ReadWeight, Guard::Full};
bool DecodeReadWeight(const link::Answer& answer, AnswerSlots& answers);

// Product memories. The write is refused while any scale's sale is announced.
inline constexpr CommandDef kWriteDirectMemory{link::Command::WriteDirectMemory, Guard::AnySale};
inline constexpr CommandDef kReadDirectMemory{link::Command::ReadDirectMemory, Guard::Full};
Filled FillWriteDirectMemory(encoding::EncodingState& tables, std::int16_t MemoryNo,
                             std::int16_t MemoryType, std::string_view MemoryName, float UntiPrice,
                             double GPrice, double GWeight, bool ChangG);
Filled FillReadDirectMemory(std::int16_t MemoryNo);
bool DecodeReadDirectMemory(const link::Answer& answer, AnswerSlots& answers,
                            encoding::EncodingState& tables);

// Display.
inline constexpr CommandDef kReadDisplay{link::Command::ReadDisplay, Guard::Full};
bool DecodeReadDisplay(const link::Answer& answer, AnswerSlots& answers);

// The sale-memory read and the activation send the same one-byte request (170 before a sale,
// else 0). Neither decodes slots: the sales the scale announced are the answer's
// SaleRecordCount(), which the control keeps as SaleNumber.
inline constexpr CommandDef kReadSaleMemory{link::Command::ReadSaleMemory, Guard::PollingOnly};
inline constexpr CommandDef kActivateScale{link::Command::ActivateScale, Guard::None};
link::Request FillSaleRequest(bool BeforSale);

}  // namespace scalelink::commands
