#include "control/scale_control.h"

#include <cmath>
#include <stdexcept>

#include "encoding/char_tables.h"
#include "link/command_table.h"
#include "link/frame.h"
#include "link/lan_transport.h"
#include "link/link_state.h"
#include "link/serial_transport.h"
#include "platform/container.h"
#include "platform/serial_port.h"
#include "platform/timer.h"

namespace scalelink {

namespace {

// Persisted keys and their defaults.
constexpr const char* kModelKey = "Model";
constexpr const char* kNetWorkKey = "NetWork";
constexpr const char* kCommPortKey = "CommPort";

// A stored value converted as the bag's reader expects it; a value that does not convert (text,
// or a number outside the target's range) falls back to the default instead of failing the load.
template <class T>
T ConvertOr(const Variant& value, T fallback, double low, double high) {
  try {
    double v = std::nearbyint(value.AsDouble());
    if (v < low || v > high) return fallback;
    return static_cast<T>(v);
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

ZelvorScaleOCX3::ZelvorScaleOCX3(platform::HostSite* site)
    : site_(site),
      lan_(std::make_unique<link::LanTransport>(link::Link(), AsClient())),
      serial_(std::make_unique<link::SerialTransport>(link::Link(), AsClient())),
      activationTimer_(std::make_unique<platform::PeriodicTimer>([this] { ActivationTick(); })) {
  Initialize();
}

ZelvorScaleOCX3::~ZelvorScaleOCX3() = default;

void ZelvorScaleOCX3::Initialize() {
  auto& text = encoding::Encoding();
  encoding::BuildPcToScaleTable(text);
  encoding::BuildScaleToPcTable(text);

  auto& link = link::Link();
  link::BuildCommandTable(link);

  commPort_ = 1;
  model_ = Aster;
  text.ModelCode = 1;

  // These act on the thread's shared state: a second control resets what the first one uses.
  link.PollingActive = false;
  link.CommandBusy = false;
  // A new control's activation timer is off, so no sale is followed by an activation until its
  // host switches it on.
  link.ActivationEnabled = false;
  link.Log.Reset();
  link.PacketCount = 0;
}

void ZelvorScaleOCX3::InitProperties() {
  model_ = Aster;
  encoding::Encoding().ModelCode = 1;
  serial_->Port().SetCommPort(1);
}

void ZelvorScaleOCX3::ReadProperties(platform::PropertyBag& bag) {
  // Loaded values are taken as stored: no repair, no port number (applied at open). The model
  // also picks the character tables, as writing it does, or a reloaded form would write and read
  // its scale's letters with another model's tables.
  model_ = static_cast<ModEnum>(ConvertOr<std::int32_t>(
      bag.ReadProperty(kModelKey, Variant::Long(1)), 1, INT32_MIN, INT32_MAX));
  encoding::Encoding().ModelCode =
      static_cast<std::int16_t>(model_ >= Aster && model_ <= Cedar ? model_ : Aster);
  Variant net = bag.ReadProperty(kNetWorkKey, Variant::Boolean(false));
  netWork_ = ConvertOr<double>(net, 0, -1e300, 1e300) != 0;
  commPort_ = ConvertOr<std::uint8_t>(bag.ReadProperty(kCommPortKey, Variant::Byte(1)), 1, 0, 255);
}

void ZelvorScaleOCX3::WriteProperties(platform::PropertyBag& bag) const {
  bag.WriteProperty(kModelKey, Variant::Long(model_), Variant::Long(1));
  bag.WriteProperty(kNetWorkKey, Variant::Boolean(netWork_), Variant::Boolean(false));
  bag.WriteProperty(kCommPortKey, Variant::Byte(commPort_), Variant::Byte(1));
}

void ZelvorScaleOCX3::Resize(int /*widthTwips*/, int /*heightTwips*/) {
  width_ = kWidthTwips;
  height_ = kHeightTwips;
  if (site_) site_->SetExtent(width_, height_);
}

void ZelvorScaleOCX3::Notify(std::string_view property) {
  if (site_) site_->PropertyChanged(property);
}

void ZelvorScaleOCX3::ConnectionType(TypeEnum NewType) {
  connectionType_ = NewType;
  Notify("ConnectionType");
}

void ZelvorScaleOCX3::Model(ModEnum NewMod) {
  model_ = (NewMod >= Aster && NewMod <= Cedar) ? NewMod : Aster;
  encoding::Encoding().ModelCode = static_cast<std::int16_t>(model_);
  Notify("Model");
}

void ZelvorScaleOCX3::NetWork(bool NewStatus) {
  netWork_ = NewStatus;
  CloseSerialPort();  // the next exchange reopens it at the new speed
}

void ZelvorScaleOCX3::CommPort(ComEnum& NewPort) {
  if (NewPort < COM1 || NewPort > COM4) NewPort = COM1;
  CloseSerialPort();
  commPort_ = static_cast<std::uint8_t>(NewPort);
  serial_->Port().SetCommPort(commPort_);
}

Variant ZelvorScaleOCX3::Answer(std::uint8_t Nom) const {
  return answers_(Nom);
}

Variant ZelvorScaleOCX3::SaleAnswer(std::uint8_t Nom) const {
  return saleAnswers_(Nom);
}

void ZelvorScaleOCX3::ClearAnswers() {
  errNumber_ = ErrNone;
  link::ClearReceiveBuffer(link::Link());
  commands::ClearAnswerSlots(answers_);
}

void ZelvorScaleOCX3::ClearSaleAnswers() {
  link::Link().SaleReceiveBuffer.Fill(0);
  saleAnswers_.Fill(Variant::Integer(0));
}

}  // namespace scalelink
