#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace com {

// {00000000-0000-0000-C000-000000000046}
constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00000001-0000-0000-C000-000000000046}
constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Every interface starts with these three calls; objects free themselves on the last Release.
struct IUnknown {
    virtual HRESULT QueryInterface(const IID& riid, void** ppv) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** ppv) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// The object's own identity when it is aggregated: the outer object forwards here.
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(const IID& riid, void** ppv) = 0;
    virtual uint32_t NonDelegatingAddRef() = 0;
    virtual uint32_t NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Base of every reference-counted object of a library: counts references, answers
// IID_IUnknown with its non-delegating identity, forwards to an outer object when
// aggregated, and keeps the library's live-object count for its unload check.
class CUnknown : public INonDelegatingUnknown {
public:
    explicit CUnknown(IUnknown* outer);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;
    virtual ~CUnknown();

    HRESULT NonDelegatingQueryInterface(const IID& riid, void** ppv) override;
    uint32_t NonDelegatingAddRef() override;
    uint32_t NonDelegatingRelease() override;

    // The unknown that QueryInterface/AddRef/Release of every interface go to.
    IUnknown* GetOwner() const { return owner_; }

    // Objects of this library that are alive (class factories, filters, pins, ...).
    static long liveObjects();

private:
    // The non-delegating identity seen as a plain IUnknown: what IID_IUnknown returns,
    // and the owner of an object that is not aggregated.
    class Identity final : public IUnknown {
    public:
        explicit Identity(CUnknown* self) : self_(self) {}
        HRESULT QueryInterface(const IID& riid, void** ppv) override
        {
            return self_->NonDelegatingQueryInterface(riid, ppv);
        }
        uint32_t AddRef() override { return self_->NonDelegatingAddRef(); }
        uint32_t Release() override { return self_->NonDelegatingRelease(); }

    private:
        CUnknown* self_;
    };

    Identity identity_{this};
    IUnknown* owner_;
    std::atomic<uint32_t> references_{0};  // the creator takes the first reference
};

// Hands out an interface pointer with one reference added, the usual success path of a query.
template <typename Interface>
HRESULT GetInterface(Interface* object, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = object;
    object->AddRef();
    return S_OK;
}

// Owning pointer of one reference.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adopts a reference the caller already holds.
    static ComPtr adopt(T* raw)
    {
        ComPtr p;
        p.ptr_ = raw;
        return p;
    }
    // Adds a reference of its own.
    static ComPtr share(T* raw)
    {
        if (raw) raw->AddRef();
        return adopt(raw);
    }
    ComPtr(const ComPtr& other) : ptr_(other.ptr_)
    {
        if (ptr_) ptr_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr other)
    {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset()
    {
        if (T* p = std::exchange(ptr_, nullptr)) p->Release();
    }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // Out-parameter slot for calls that return a new reference.
    T** put()
    {
        reset();
        return &ptr_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    T* detach() { return std::exchange(ptr_, nullptr); }

    template <typename U>
    ComPtr<U> query(const IID& riid) const
    {
        ComPtr<U> out;
        if (ptr_) ptr_->QueryInterface(riid, out.put_void());
        return out;
    }

private:
    T* ptr_ = nullptr;
};

}  // namespace com

// The three IUnknown calls of an interface, forwarded to the object's owner.
#define COM_FORWARD_UNKNOWN                                                    \
    ::com::HRESULT QueryInterface(const ::com::IID& riid, void** ppv) override \
    {                                                                          \
        return GetOwner()->QueryInterface(riid, ppv);                          \
    }                                                                          \
    uint32_t AddRef() override                                                 \
    {                                                                          \
        return GetOwner()->AddRef();                                           \
    }                                                                          \
    uint32_t Release() override                                                \
    {                                                                          \
        return GetOwner()->Release();                                          \
    }
