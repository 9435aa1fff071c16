/*
 * Gives CUnknown its reference count, its IUnknown identity and a process-wide count of live
 * objects, which the constructor raises and the destructor lowers.
 */
#include "platform/com/unknown.h"

namespace com {

namespace {

std::atomic<long>& live_counter()
{
    static std::atomic<long> count{0};
    return count;
}

}  // namespace

// When the object is not aggregated, its owner is its own identity, so forwarded calls come back
// to the non-delegating methods.
CUnknown::CUnknown(IUnknown* outer) : owner_(outer ? outer : static_cast<IUnknown*>(&identity_))
{
    ++live_counter();
}

CUnknown::~CUnknown()
{
    --live_counter();
}

long CUnknown::liveObjects()
{
    return live_counter().load();
}

HRESULT CUnknown::NonDelegatingQueryInterface(const IID& riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
        // Answers with identity_ rather than the owner, so an aggregating outer object gets the
        // inner object's own unknown.
        return GetInterface(static_cast<IUnknown*>(&identity_), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

uint32_t CUnknown::NonDelegatingAddRef()
{
    return ++references_;
}

uint32_t CUnknown::NonDelegatingRelease()
{
    const uint32_t left = --references_;
    if (left == 0) {
        // Guard against re-entry while the destructor releases what it holds.
        references_ = 1;
        delete this;
    }
    return left;
}

}  // namespace com
