#pragma once
// ZelvorScaleOCX3: the control a host places on its form. Everything it does runs on the thread
// that created it; the link state (command table, buffers, flags, logs) is shared by every control
// on that thread, while properties, answer slots, sockets, the serial port and the activation
// timer belong to each control.
//
// What a host may do from inside an event (ReceiveSalePacket) or while a command waits: call any
// member. Commands to the scale whose sale is being announced are refused with ErrNumber 9.
// What it may not: destroy the control there, since the code that raised the event goes on with
// it once the handler returns; a host that wants to drop it posts that to its loop (the COM
// object does so itself for a host that releases it inside an event).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/command_def.h"
#include "interface/enums.h"
#include "link/command_io.h"
#include "link/dispatch.h"
#include "link/link_state.h"
#include "link/transport.h"
#include "values/scoped.h"
#include "values/slots.h"
#include "values/variant.h"

namespace scalelink {

namespace platform {
class HostSite;
class PropertyBag;
class SerialPort;
class PeriodicTimer;
class TcpSocketArray;
}  // namespace platform

namespace link {
class LanTransport;
class SerialTransport;
}  // namespace link

// The published face: properties, commands, events, and when scales are activated. The frames go
// over a LanTransport or a SerialTransport, picked by ConnectionType for every command.
class ZelvorScaleOCX3 : private link::TransportClient {
 public:
  // The fixed size of the control's face, in twips.
  static constexpr int kWidthTwips = 1200;
  static constexpr int kHeightTwips = 495;

  // Creates and initializes the control; site may be null (no host notifications).
  explicit ZelvorScaleOCX3(platform::HostSite* site = nullptr);
  ~ZelvorScaleOCX3();
  ZelvorScaleOCX3(const ZelvorScaleOCX3&) = delete;
  ZelvorScaleOCX3& operator=(const ZelvorScaleOCX3&) = delete;

  // Container life cycle: a new control gets InitProperties, a loaded one ReadProperties.
  void InitProperties();
  void ReadProperties(platform::PropertyBag& bag);
  void WriteProperties(platform::PropertyBag& bag) const;
  // The container resized the control: it keeps its own size.
  void Resize(int widthTwips, int heightTwips);
  int WidthTwips() const { return width_; }
  int HeightTwips() const { return height_; }

  // Properties.
  TypeEnum ConnectionType() const { return connectionType_; }
  void ConnectionType(TypeEnum NewType);
  ModEnum Model() const { return model_; }
  void Model(ModEnum NewMod);
  bool NetWork() const { return netWork_; }
  void NetWork(bool NewStatus);
  ComEnum CommPort() const { return static_cast<ComEnum>(commPort_); }
  void CommPort(ComEnum& NewPort);  // a value outside 1..4 becomes 1, in the caller's variable too
  std::uint8_t ErrNumber() const { return errNumber_; }
  std::uint8_t SaleNumber() const { return saleNumber_; }
  std::int16_t MaxScaleNO() const;

  // Answer slots. Nom outside 1..150 throws std::out_of_range.
  Variant Answer(std::uint8_t Nom) const;
  Variant SaleAnswer(std::uint8_t Nom) const;

  // LAN: the listener and the scales connected to it.
  void OpenConnection(std::int16_t NewPort);  // throws std::system_error (port in use)
  void CloseConnection();
  std::string ReadIP(std::int16_t Index) const;  // throws std::out_of_range for no such socket
  // For C++ hosts that show the hall's state (not in the type library): whether the connection of
  // registry row Index is up, and whether its scale acknowledged an activation. False for a row
  // that does not exist.
  bool ScaleConnected(std::int16_t Index) const;
  bool ScaleActivated(std::int16_t Index) const;
  // Whether scales wait for their re-activation after a sale (or one runs), so a host that
  // fills idle time with exchanges of its own can let them go first.
  bool ReactivationsPending() const { return reactivating_ || !pendingReactivations_.empty(); }
  bool ReadOffScale() const { return false; }
  // For C++ hosts (not in the type library): dead-peer detection on the connections accepted
  // from now on. After idleS seconds of silence the peer is probed every intervalS seconds;
  // count probes unanswered (or data unacknowledged as long) end the connection, and its scale
  // counts as disconnected. Throws std::invalid_argument outside 1..32767 s and 1..127 probes.
  void SetKeepalive(int idleS, int intervalS, int count);
  std::uint16_t ListeningPort() const;  // the bound port (useful after OpenConnection(0))
  // For C++ hosts that keep a log (not in the type library): what the LAN side dropped of what a
  // connection sent, and connections it closed for sending what is no frame. The handler must
  // not let events run.
  void OnConnectionNotice(std::function<void(const link::ConnectionNotice&)> handler) {
    onNotice_ = std::move(handler);
  }

  // Activation.
  bool ActivateScale(std::string_view IPStr, bool BeforSale);
  bool ActivateScale2(std::string_view IPStr, bool BeforSale);
  void ActiveTimer();
  void DeActiveTimer();
  // For C++ hosts (not in the type library): ends at once the wait of a LAN exchange and of a
  // polling pass that are running, and lets a running pass ask no further scale; scales that have
  // not answered by then count as not answered. For a host that is stopping: a stop must not
  // wait for silent scales.
  void EndWaits();

  // Commands.
  bool ReadWeight(std::string_view IPStr);
  bool ReadSaleMemory(bool BeforSale, std::string_view IPStr);

  // Commands: scale settings, product memories and display.
  bool ReadScaleInfo(std::string_view IPStr);
  bool WriteScaleInfo(std::uint8_t ModelID, std::uint8_t VerionID, std::string_view SerialNumber,
                      std::string_view IPStr);
  bool ReadVersion(std::string_view IPStr);
  bool ReadCalibInfo(std::uint8_t DeviceID);                   // sends nothing, returns false
  bool SetScaleID(std::uint8_t DeviceID, std::uint8_t NewID);  // sends nothing, returns false
  bool WriteClockDate(std::uint8_t CurrentMin, std::uint8_t CurrentHour, std::uint8_t CurrentDay,
                      std::uint8_t CurrentMonth, std::int16_t CurrentYear, std::string_view IPStr);
  bool ReadClockDate(std::string_view IPStr);
  bool WriteDescription(std::string_view ShopName, std::string_view Endmessage,
                        std::string_view IPStr);
  bool ReadDescription(std::string_view IPStr);
  bool ManagerLockOn(std::string_view IPStr);
  bool ManagerLockOff(std::string_view IPStr);
  bool ReadManagerLock(std::string_view IPStr);
  bool WriteAccessCode(std::uint8_t IDAcc, std::uint8_t BoudRate, std::uint8_t RenameMemoryAcc,
                       std::uint8_t RenameShopNameAcc, const Variant& ChangeClockDateAcc,
                       Variant& ChangeDivisionAcc, std::string_view IPStr);
  bool WriteFactorNumber(float FactorNumber, std::string_view IPStr);
  bool ReadFactorNumber(std::string_view IPStr);
  bool WritePavilionNumber(std::uint8_t IDNo, std::uint8_t PavilionNo, std::string_view IPStr);
  bool EraseE2prom(std::string_view IPStr);   // waits for a pending pass instead of refusing
  bool DefaultEErom(std::string_view IPStr);  // likewise
  bool WriteDirectMemory(std::int16_t MemoryNo, std::int16_t MemoryType,
                         std::string_view MemoryName, float UntiPrice, double GPrice,
                         double GWeight, bool ChangG, std::string_view IPStr);
  bool ReadDirectMemory(std::int16_t MemoryNo, std::string_view IPStr);
  bool ReadDisplay(std::string_view IPStr);

  // Serial line (ConnectionType RS232): one port, half-duplex, answers taken once the line falls
  // quiet. The port opens with the first exchange; NetWork and CommPort writes close it.
  bool OpenSerialPort();   // false when the port cannot be opened
  void CloseSerialPort();  // closes an open port and drops RTS
  void TransactSerial(std::uint8_t row);
  // Lets events run until the line has been quiet long enough, then hands the collected text on.
  void ManageEVRecieve();
  void BufferProcessing(std::string_view InputStr);

  // Sales: polling and the published receive steps.
  double ISExistNewSalePacket() const;
  std::string ReadSalePacket(double Index);
  void ChangeToReadState(double Index);  // throws std::out_of_range for no such log row
  std::int16_t Convert(std::string_view msg);
  std::int16_t SaleConvert(std::string_view msg);

  // Internal steps, public for the transports and the tests.
  void ClearAnswers() override;
  void ClearSaleAnswers();
  void SetErrNumber(std::uint8_t code) { errNumber_ = code; }
  AnswerSlots& Answers() { return answers_; }
  AnswerSlots& SaleAnswers() { return saleAnswers_; }
  std::uint8_t& SaleNumberRef() { return saleNumber_; }
  platform::HostSite* Site() const { return site_; }
  platform::SerialPort& Serial();
  platform::PeriodicTimer& ActivationTimer() { return *activationTimer_; }
  platform::TcpSocketArray& Sockets();
  std::int16_t SocketIndexOfIP(std::string_view ip) const;
  void TransactLan(std::string_view IPStr, std::uint8_t row);
  // The interval of the activation timer; 8000 ms unless a test shortens it.
  void SetActivationInterval(std::int64_t ms);

  // How a command guards itself, its verdict on bad arguments and what its fill makes (the
  // commands' own types, under the names the control's code has always used).
  using Guard = commands::Guard;
  using Refusal = commands::Refusal;
  using Filled = commands::Filled;
  // The one calling convention every command procedure follows. fill() makes the request from
  // the arguments; the link lays it into SendBuffer. decode() reads the answer into Answers and
  // returns false when its content is bad (ErrNumber 7, AnswerOk cleared). Either may be empty:
  // without fill() SendBuffer is not touched.
  bool RunCommand(std::string_view IPStr, std::uint8_t row, Guard guard,
                  const std::function<Filled()>& fill,
                  const std::function<bool(const link::Answer&)>& decode);
  bool RunCommand(std::string_view IPStr, const commands::CommandDef& def,
                  const std::function<Filled()>& fill,
                  const std::function<bool(const link::Answer&)>& decode) {
    return RunCommand(IPStr, def.Row, def.Guard, fill, decode);
  }

 private:
  void Initialize();
  // The one place an exchange's outcome becomes an ErrNumber.
  static std::uint8_t ErrNumberOf(link::Outcome outcome);
  link::Transport* TransportFor(TypeEnum type);
  link::TransportClient& AsClient() { return *this; }
  // What the transports ask of the control.
  void AnswerArrived(link::Outcome outcome) override;
  std::uint8_t SerialPortNumber() const override;
  bool SerialFast() const override;
  void WaitForDuePass() override;
  void Notice(const link::ConnectionNotice& notice) override;
  // What a command (and the pass) keeps around its exchange: the link is marked busy (put back as
  // found: a command inside another's wait must not clear the outer mark, or the timer would start
  // a pass in the middle of the outer exchange), an exchange it runs inside is put back, and
  // re-activations due meanwhile follow its end.
  class AroundExchange {
   public:
    explicit AroundExchange(ZelvorScaleOCX3& control);
    ~AroundExchange();
    AroundExchange(const AroundExchange&) = delete;
    AroundExchange& operator=(const AroundExchange&) = delete;

   private:
    ZelvorScaleOCX3& control_;
    ScopedValue<bool> busy_;
    std::optional<ScopedValue<link::Exchange>> outer_;
  };
  void ActivationTick();
  void ActivateAllLan(std::vector<std::int16_t> rows);  // the pass's exchanges, at once
  void AnnounceSalePacket(std::size_t row) override;
  void DeliverSale(std::size_t row, const link::PacketRecord& record);
  void RaiseSaleEvent(const std::vector<Variant>& args);
  void ReactivateAfterSale(const std::string& ip);
  void DrainReactivations();
  void ReactivateAllLan(const std::vector<std::string>& batch);  // the drain's 170s, at once
  // Every Active row of this IP takes an activation's outcome.
  void SetActivatedOf(const std::string& ip, bool activated);
  void ScheduleReactivations();  // a drain at the next idle turn, once no exchange runs
  void Notify(std::string_view property);

  platform::HostSite* site_;
  TypeEnum connectionType_ = static_cast<TypeEnum>(0);
  ModEnum model_ = Aster;
  bool netWork_ = false;
  std::uint8_t commPort_ = 1;
  std::uint8_t errNumber_ = 0;
  std::uint8_t saleNumber_ = 0;
  AnswerSlots answers_;
  AnswerSlots saleAnswers_;
  int width_ = kWidthTwips;
  int height_ = kHeightTwips;
  std::unique_ptr<link::LanTransport> lan_;
  std::unique_ptr<link::SerialTransport> serial_;
  std::unique_ptr<platform::PeriodicTimer> activationTimer_;
  // Scales to re-activate after a sale. An exchange that is waiting must not be replaced by the
  // re-activation's own, so they wait here until no exchange runs; this also keeps a scale
  // that hands over report after report from nesting one announcement inside the other.
  std::deque<std::string> pendingReactivations_;
  bool reactivating_ = false;
  bool drainPosted_ = false;
  std::function<void(const link::ConnectionNotice&)> onNotice_;
  bool passEnded_ = false;  // EndWaits during a pass: it asks no further scale
  // Lets a posted call find out whether the control still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace scalelink
