/*
 * Tests GUID text conversion, the mapping of Win32 codes to HRESULTs, and the CUnknown
 * reference-counting base. Inner answers ITest and otherwise defers to the base. Outer aggregates
 * an Inner created with its own owner, so ITest obtained through Outer reports Outer's identity.
 * Every test releases each reference it takes, so the live-object count returns to where it
 * started.
 */
#include <gtest/gtest.h>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"

using namespace com;

namespace {

TEST(Guid, BraceTextRoundTrips)
{
    const GUID g{0x8FE84A64, 0xD837, 0x4E03, {0x92, 0x27, 0xB1, 0xD9, 0x2A, 0x54, 0x00, 0x15}};
    // Output is upper case in braces, and parsing accepts lower case.
    EXPECT_EQ(guid_to_string(g), "{8FE84A64-D837-4E03-9227-B1D92A540015}");
    EXPECT_EQ(guid_from_string("{8fe84a64-d837-4e03-9227-b1d92a540015}"), g);
    EXPECT_EQ(guid_to_u16string(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, MalformedTextIsRefused)
{
    // Refused in turn: empty text, missing braces, one hex digit short, one digit too many, a
    // misplaced dash, and the non-hex 'G'.
    for (const char* text : {"", "8FE84A64-D837-4E03-9227-B1D92A540015", "{8FE84A64-D837-4E03-9227-B1D92A54001}",
                             "{8FE84A64-D837-4E03-9227-B1D92A5400151}", "{8FE84A64D837-4E03-9227-B1D92A540015-}",
                             "{8FE84A64-D837-4E03-9227-B1D92A54001G}"})
        EXPECT_FALSE(guid_from_string(text)) << text;
}

TEST(Result, Win32CodesBecomeFailures)
{
    EXPECT_EQ(hresult_from_win32(0), S_OK);
    // Code 2 becomes 0x80070002: the failure bits 0x8007 in the high word, the code in the low
    // word. Zero stays S_OK.
    EXPECT_EQ(static_cast<uint32_t>(hresult_from_win32(2)), 0x80070002u);
    EXPECT_TRUE(FAILED(hresult_from_win32(5)));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

// {11111111-2222-3333-4444-555555555555}
constexpr IID IID_ITest{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

struct ITest : IUnknown {
    virtual int value() = 0;

protected:
    // Protected, so an ITest cannot be deleted through the interface and is freed only by its own
    // release.
    ~ITest() = default;
};

class Inner final : public CUnknown, public ITest {
public:
    explicit Inner(IUnknown* outer) : CUnknown(outer) {}
    COM_FORWARD_UNKNOWN
    HRESULT NonDelegatingQueryInterface(const IID& riid, void** ppv) override
    {
        if (riid == IID_ITest) return GetInterface(static_cast<ITest*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    int value() override { return 7; }
};

TEST(Unknown, ObjectsFreeThemselvesAndCountWhileAlive)
{
    const long before = CUnknown::liveObjects();
    auto* inner = new Inner(nullptr);
    // Holds the creation reference. Each successful QueryInterface below adds one more.
    inner->NonDelegatingAddRef();
    EXPECT_EQ(CUnknown::liveObjects(), before + 1);
    ComPtr<ITest> test;
    ASSERT_EQ(inner->QueryInterface(IID_ITest, test.put_void()), S_OK);
    EXPECT_EQ(test->value(), 7);
    ComPtr<IUnknown> a, b;
    test->QueryInterface(IID_IUnknown, a.put_void());
    inner->QueryInterface(IID_IUnknown, b.put_void());
    EXPECT_EQ(a.get(), b.get()) << "one identity from every interface";
    // Set to a non-null value first, so the check proves a failed query writes null.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(inner->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // The creation reference goes first. The object stays alive while test, a and b hold theirs,
    // and is counted as gone only after the last reset.
    inner->NonDelegatingRelease();
    test.reset();
    a.reset();
    b.reset();
    EXPECT_EQ(CUnknown::liveObjects(), before);
}

// An outer object that aggregates an Inner and hands out its ITest.
class Outer final : public CUnknown {
public:
    Outer() : CUnknown(nullptr)
    {
        // Created with Outer's owner and held for Outer's lifetime, then released in the
        // destructor.
        inner_ = new Inner(GetOwner());
        inner_->NonDelegatingAddRef();
    }
    ~Outer() override { inner_->NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(const IID& riid, void** ppv) override
    {
        // An ITest request is handed to the inner object's non-delegating query, so the interface
        // it returns belongs to the aggregate.
        if (riid == IID_ITest) return inner_->NonDelegatingQueryInterface(riid, ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

private:
    Inner* inner_;
};

TEST(Unknown, AggregatedObjectAnswersForItsOuterObject)
{
    auto* outer = new Outer();
    // References come only through the three ComPtr objects, which release them when the test
    // ends.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(outer->NonDelegatingQueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    ComPtr<ITest> test;
    ASSERT_EQ(identity->QueryInterface(IID_ITest, test.put_void()), S_OK);
    ComPtr<IUnknown> back;
    ASSERT_EQ(test->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
    EXPECT_EQ(back.get(), identity.get()) << "the inner object's IUnknown is the outer one";
}

}  // namespace
