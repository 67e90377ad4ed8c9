#pragma once
// The control's published enumerations. Values outside the listed members are representable:
// ConnectionType stores whatever the host writes.
#include <cstdint>

namespace scalelink {

enum TypeEnum : std::int32_t { RS232 = 1, LAN = 2 };
enum ComEnum : std::int32_t { COM1 = 1, COM2 = 2, COM3 = 3, COM4 = 4 };
enum ModEnum : std::int32_t { Aster = 1, Birch = 2, Cedar = 3, Dahlia = 4, Elm = 5 };

// ErrNumber codes.
enum ErrCode : std::uint8_t {
  ErrNone = 0,
  ErrLineBusy = 2,
  ErrNoAnswer = 3,
  ErrWrongLength = 4,
  ErrArgument = 5,
  ErrRefused = 6,
  ErrBadContent = 7,
  ErrPollingPending = 8,
  ErrSaleInProgress = 9,
};

}  // namespace scalelink
