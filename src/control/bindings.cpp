// The members of _ZelvorScaleOCX3 that the C++ class has, each bound to its C++ member. A member
// that lands in the class gets one line here; the test of the binding checks every line against
// the type library.
#include "control/binding.h"
#include "control/scale_control.h"

namespace scalelink::control::binding {

const std::vector<Binding>& Bindings() {
  using C = ZelvorScaleOCX3;
  static const std::vector<Binding> table{
      // Properties.
      Get("ConnectionType", &C::ConnectionType),
      Put("ConnectionType", &C::ConnectionType),
      Get("MaxScaleNO", &C::MaxScaleNO),
      Get("NetWork", &C::NetWork),
      Put("NetWork", &C::NetWork),
      Get("CommPort", &C::CommPort),
      Put("CommPort", &C::CommPort),
      Get("Model", &C::Model),
      Put("Model", &C::Model),
      Get("ErrNumber", &C::ErrNumber),
      Get("SaleNumber", &C::SaleNumber),
      // LAN.
      Call("OpenConnection", &C::OpenConnection),
      Call("ReadIP", &C::ReadIP),
      Call("ReadOffScale", &C::ReadOffScale),
      Call("CloseConnection", &C::CloseConnection),
      // Commands.
      Call("ReadWeight", &C::ReadWeight),
      Call("ReadSaleMemory", &C::ReadSaleMemory),
      // Commands: scale settings, product memories and display.
      Call("ReadScaleInfo", &C::ReadScaleInfo),
      Call("WriteScaleInfo", &C::WriteScaleInfo),
      Call("ReadVersion", &C::ReadVersion),
      Call("ReadCalibInfo", &C::ReadCalibInfo),
      Call("SetScaleID", &C::SetScaleID),
      Call("WriteClockDate", &C::WriteClockDate),
      Call("ReadClockDate", &C::ReadClockDate),
      Call("WriteDescription", &C::WriteDescription),
      Call("ReadDescription", &C::ReadDescription),
      Call("ManagerLockOn", &C::ManagerLockOn),
      Call("ManagerLockOff", &C::ManagerLockOff),
      Call("ReadManagerLock", &C::ReadManagerLock),
      Call("WriteAccessCode", &C::WriteAccessCode),
      Call("WriteFactorNumber", &C::WriteFactorNumber),
      Call("ReadFactorNumber", &C::ReadFactorNumber),
      Call("WritePavilionNumber", &C::WritePavilionNumber),
      Call("EraseE2prom", &C::EraseE2prom),
      Call("DefaultEErom", &C::DefaultEErom),
      Call("WriteDirectMemory", &C::WriteDirectMemory),
      Call("ReadDirectMemory", &C::ReadDirectMemory),
      Call("ReadDisplay", &C::ReadDisplay),
      // Sales and the receive steps.
      Call("ISExistNewSalePacket", &C::ISExistNewSalePacket),
      Call("ReadSalePacket", &C::ReadSalePacket),
      Call("ChangeToReadState", &C::ChangeToReadState),
      Call("Convert", &C::Convert),
      Call("SaleConvert", &C::SaleConvert),
      Call("BufferProcessing", &C::BufferProcessing),
      Call("ManageEVRecieve", &C::ManageEVRecieve),
      // Answer slots.
      Call("Answer", &C::Answer),
      Call("SaleAnswer", &C::SaleAnswer),
      // Activation.
      Call("ActivateScale", &C::ActivateScale),
      Call("ActivateScale2", &C::ActivateScale2),
      Call("ActiveTimer", &C::ActiveTimer),
      Call("DeActiveTimer", &C::DeActiveTimer),
  };
  return table;
}

}  // namespace scalelink::control::binding
