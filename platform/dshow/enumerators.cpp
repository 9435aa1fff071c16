/*
 * Implements the COM enumerators over pins and over media types on a shared reference-counting
 * base. Each new enumerator starts with one reference, owned by whoever receives it, and deletes
 * itself when the count reaches zero. The pin enumerator works on a fixed list and holds a
 * reference on each pin. The media type enumerator asks its pin for types by position on every
 * call and checks the pin's type version first, so a change to the pin's types shows as
 * VFW_E_ENUM_OUT_OF_SYNC until Reset.
 */
#include "platform/dshow/enumerators.h"

#include <atomic>

#include "platform/dshow/base_pin.h"

namespace dshow {

using namespace com;

namespace {

template <typename Interface>
class EnumeratorBase : public Interface {
public:
    HRESULT QueryInterface(const GUID& riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        // IUnknown and the enumerator's own interface are answered with the same pointer.
        if (riid == IID_IUnknown || riid == iid()) return GetInterface(static_cast<Interface*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override
    {
        const uint32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~EnumeratorBase() = default;
    virtual GUID iid() const = 0;

private:
    // Starts at 1 for the creator's reference.
    std::atomic<uint32_t> references_{1};
};

class PinEnumerator final : public EnumeratorBase<IEnumPins> {
public:
    PinEnumerator(std::vector<IPin*> pins, size_t position) : pins_(std::move(pins)), position_(position)
    {
        // Each enumerator, clones included, holds its own reference on every pin in its list.
        for (IPin* pin : pins_) pin->AddRef();
    }
    ~PinEnumerator() override
    {
        for (IPin* pin : pins_) pin->Release();
    }

    HRESULT Next(uint32_t count, IPin** out, uint32_t* fetched) override
    {
        if (!out) return E_POINTER;
        uint32_t given = 0;
        while (given < count && position_ < pins_.size()) {
            out[given] = pins_[position_++];
            out[given++]->AddRef();
        }
        if (fetched) *fetched = given;
        // Returns S_FALSE when fewer than count pins were left; fetched may be null.
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(uint32_t count) override
    {
        position_ += count;
        // Skipping past the end clamps the position to the end and returns S_FALSE.
        if (position_ <= pins_.size()) return S_OK;
        position_ = pins_.size();
        return S_FALSE;
    }
    HRESULT Reset() override
    {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumPins** copy) override
    {
        if (!copy) return E_POINTER;
        *copy = new PinEnumerator(pins_, position_);
        return S_OK;
    }

protected:
    GUID iid() const override { return IID_IEnumPins; }

private:
    std::vector<IPin*> pins_;
    size_t position_;
};

class MediaTypeEnumerator final : public EnumeratorBase<IEnumMediaTypes> {
public:
    MediaTypeEnumerator(CBasePin* pin, int position, int version) : pin_(pin), position_(position), version_(version)
    {
        // The reference on the pin is counted on its filter, which keeps the filter alive while
        // the enumerator lives.
        pin_->AddRef();
    }
    ~MediaTypeEnumerator() override { pin_->Release(); }

    HRESULT Next(uint32_t count, AM_MEDIA_TYPE** out, uint32_t* fetched) override
    {
        if (!out) return E_POINTER;
        if (fetched) *fetched = 0;
        // *fetched is zeroed first, so a caller sees 0 on the out-of-sync failure.
        if (version_ != pin_->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
        uint32_t given = 0;
        while (given < count) {
            CMediaType type;
            // Stops at the first position the pin cannot fill.
            if (pin_->GetMediaType(position_, &type) != S_OK) break;
            ++position_;
            AM_MEDIA_TYPE* copy = media_type_create_copy(type);
            if (!copy) break;
            out[given++] = copy;
        }
        if (fetched) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(uint32_t count) override
    {
        if (version_ != pin_->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
        position_ += static_cast<int>(count);
        CMediaType probe;
        // Succeeds only if the last skipped position exists. With three types at position 0,
        // Skip(3) probes position 2 and returns S_OK, while Skip(4) probes position 3 and returns
        // S_FALSE.
        return pin_->GetMediaType(position_ - 1, &probe) == S_OK ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        position_ = 0;
        // Reset adopts the pin's current version, which clears the out-of-sync state.
        version_ = pin_->GetMediaTypeVersion();
        return S_OK;
    }
    HRESULT Clone(IEnumMediaTypes** copy) override
    {
        if (!copy) return E_POINTER;
        *copy = new MediaTypeEnumerator(pin_, position_, version_);
        return S_OK;
    }

protected:
    GUID iid() const override { return IID_IEnumMediaTypes; }

private:
    CBasePin* pin_;
    int position_;
    int version_;
};

}  // namespace

IEnumPins* new_pin_enumerator(std::vector<IPin*> pins)
{
    return new PinEnumerator(std::move(pins), 0);
}

IEnumMediaTypes* new_media_type_enumerator(CBasePin* pin)
{
    return new MediaTypeEnumerator(pin, 0, pin->GetMediaTypeVersion());
}

}  // namespace dshow
