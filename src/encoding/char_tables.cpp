/*
 * Hands out one EncodingState per thread and rebuilds either translation table from that state's
 * ModelCode, replacing the previous table.
 */
#include "encoding/char_tables.h"

namespace scalelink::encoding {

EncodingState& Encoding() {
  thread_local EncodingState state;
  return state;
}

void BuildScaleToPcTable(EncodingState& state) {
  state.ScaleToPcTable = ScaleToPcTableFor(state.ModelCode);
}

void BuildPcToScaleTable(EncodingState& state) {
  state.PcToScaleTable = PcToScaleTableFor(state.ModelCode);
}

}  // namespace scalelink::encoding
