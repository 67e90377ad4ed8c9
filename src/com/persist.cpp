// Saving and loading "Model", "NetWork" and "CommPort": through the host's property bag, or as a
// stream holding the same bag as text. The control decides which keys; this only carries them.
#include <limits>
#include <stdexcept>
#include <string>

#include "com/automation.h"
#include "com/scale_object.h"
#include "control/scale_control.h"

namespace scalelink::com {

namespace {

// A stream is the text's length (32 bits, little-endian) and the text. Anything longer than this
// is no saved control of ours: refuse it instead of allocating what the stream claims.
constexpr ULONG kMaxStreamText = 64 * 1024;

class HostBag final : public platform::PropertyBag {
 public:
  explicit HostBag(IPropertyBag& bag) : bag_(bag) {}

  Variant ReadProperty(std::string_view name, const Variant& defaultValue) override {
    VARIANT value;
    VariantInit(&value);
    const std::wstring key = Wide(name);
    if (FAILED(bag_.Read(key.c_str(), &value, nullptr))) return defaultValue;
    Variant read = defaultValue;
    try {
      read = FromAutomation(value, false);
    } catch (const std::exception&) {
      // A value of a kind the control cannot hold counts as absent.
    }
    VariantClear(&value);
    return read;
  }

  void WriteProperty(std::string_view name, const Variant& value, const Variant&) override {
    VARIANT v;
    ToAutomation(value, v);
    const std::wstring key = Wide(name);
    const HRESULT hr = bag_.Write(key.c_str(), &v);
    VariantClear(&v);
    if (FAILED(hr)) failed_ = hr;
  }

  HRESULT Failure() const { return failed_; }

 private:
  IPropertyBag& bag_;
  HRESULT failed_ = S_OK;
};

HRESULT ReadExactly(IStream& stream, void* data, ULONG size) {
  ULONG read = 0;
  const HRESULT hr = stream.Read(data, size, &read);
  if (FAILED(hr)) return hr;
  return read == size ? S_OK : E_FAIL;
}

}  // namespace

HRESULT ScaleObject::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_ZelvorScaleOCX3;
  return S_OK;
}

HRESULT ScaleObject::InitNew() {
  control_->InitProperties();
  dirty_ = false;
  return S_OK;
}

HRESULT ScaleObject::Load(IPropertyBag* bag, IErrorLog*) {
  if (!bag) return E_POINTER;
  HostBag host(*bag);
  control_->ReadProperties(host);
  dirty_ = false;
  return S_OK;
}

HRESULT ScaleObject::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
  if (!bag) return E_POINTER;
  HostBag host(*bag);
  control_->WriteProperties(host);
  if (FAILED(host.Failure())) return host.Failure();
  if (clearDirty) dirty_ = false;
  return S_OK;
}

HRESULT ScaleObject::IsDirty() {
  return dirty_ ? S_OK : S_FALSE;
}

HRESULT ScaleObject::Load(LPSTREAM stream) {
  if (!stream) return E_POINTER;
  unsigned char prefix[4];
  if (FAILED(ReadExactly(*stream, prefix, sizeof prefix))) return STG_E_READFAULT;
  const ULONG size = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | ULONG{prefix[3]} << 24;
  if (size > kMaxStreamText) return E_INVALIDARG;
  std::string text(size, '\0');
  if (FAILED(ReadExactly(*stream, text.data(), size))) return STG_E_READFAULT;
  try {
    platform::MemoryPropertyBag bag = platform::BagFromText(text);
    control_->ReadProperties(bag);
  } catch (const std::exception&) {
    return E_INVALIDARG;  // not a saved control: the properties stay as they were
  }
  dirty_ = false;
  return S_OK;
}

HRESULT ScaleObject::Save(LPSTREAM stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  platform::MemoryPropertyBag bag;
  control_->WriteProperties(bag);
  const std::string text = platform::BagToText(bag);
  const auto size = static_cast<ULONG>(text.size());
  const unsigned char prefix[4] = {
      static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
      static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
  HRESULT hr = stream->Write(prefix, sizeof prefix, nullptr);
  if (SUCCEEDED(hr)) hr = stream->Write(text.data(), size, nullptr);
  if (FAILED(hr)) return hr;
  if (clearDirty) dirty_ = false;
  return S_OK;
}

HRESULT ScaleObject::GetSizeMax(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  size->QuadPart = 4 + kMaxStreamText;
  return S_OK;
}

}  // namespace scalelink::com
