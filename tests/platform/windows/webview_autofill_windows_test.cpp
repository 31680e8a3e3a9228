// The general autofill switch reached through a settings object's interface table, played
// by a small COM object of the test's own.

#include <gtest/gtest.h>

#include "platform/webview_autofill.h"

#include <objbase.h>
#include <unknwn.h>

namespace quvix::platform {
namespace {

// A settings object that answers for version 4 or not, and records the value put.
struct FakeWebViewSettings {
    // Must stay the first member: a COM caller reads the function table's address from the start
    // of the object, and the test's brace initialisation fills this field.
    void** table;
    bool has_version4 = true;
    HRESULT put_result = S_OK;
    int put_calls = 0;
    // Starts as TRUE so that a FALSE found later proves the setter was called with it.
    BOOL put_value = TRUE;
    long refs = 1;
};

// A plain function can stand in for a COM method because the object pointer arrives as an explicit
// first argument, under the same calling convention.
HRESULT STDMETHODCALLTYPE fake_query(void* self, REFIID iid, void** out) {
    auto* s = static_cast<FakeWebViewSettings*>(self);
    static const GUID settings4 = {0xCB56846C, 0x4168, 0x4D53, {0xB0, 0x4F, 0x03, 0xB6, 0xD6, 0x79, 0x6F, 0xF2}};
    if (!s->has_version4 || !IsEqualGUID(iid, settings4)) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // A successful query hands out a reference, which the caller has to release.
    ++s->refs;
    *out = self;
    return S_OK;
}
ULONG STDMETHODCALLTYPE fake_add_ref(void* self) { return ++static_cast<FakeWebViewSettings*>(self)->refs; }
// Only counts and never deletes, since the test's objects live on the stack.
ULONG STDMETHODCALLTYPE fake_release(void* self) { return --static_cast<FakeWebViewSettings*>(self)->refs; }
HRESULT STDMETHODCALLTYPE fake_put_autofill(void* self, BOOL value) {
    auto* s = static_cast<FakeWebViewSettings*>(self);
    ++s->put_calls;
    s->put_value = value;
    return s->put_result;
}

struct FakeTable {
    // Indexes 0 to 28; slots not filled below stay null, so calling one would crash the test.
    void* slots[29] = {};
    FakeTable() {
        // The first three slots follow the fixed IUnknown order: QueryInterface, AddRef, Release.
        slots[0] = reinterpret_cast<void*>(&fake_query);
        slots[1] = reinterpret_cast<void*>(&fake_add_ref);
        slots[2] = reinterpret_cast<void*>(&fake_release);
        slots[28] = reinterpret_cast<void*>(&fake_put_autofill);
    }
};

TEST(WebViewAutofillWindows, PutsFalseThroughVersionFourAndReportsEachFailure) {
    static FakeTable table;
    EXPECT_TRUE(webview_has_general_autofill());

    FakeWebViewSettings ok{table.slots};
    ASSERT_TRUE(disable_webview_general_autofill(&ok));
    EXPECT_EQ(ok.put_calls, 1);
    EXPECT_EQ(ok.put_value, FALSE);
    // The count goes from 1 to 2 in the query and back to 1 on release.
    EXPECT_EQ(ok.refs, 1) << "the interface taken is given back";

    FakeWebViewSettings old_runtime{table.slots};
    old_runtime.has_version4 = false;
    auto missing = disable_webview_general_autofill(&old_runtime);
    ASSERT_FALSE(missing);
    // Ten characters cover "0x" and the eight hex digits, here E_NOINTERFACE from the query,
    // leaving any system wording out of the comparison.
    EXPECT_EQ(missing.error().display().substr(0, 10), "0x80004002");
    EXPECT_EQ(old_runtime.put_calls, 0);

    FakeWebViewSettings refusing{table.slots};
    refusing.put_result = E_ACCESSDENIED;
    auto refused = disable_webview_general_autofill(&refusing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display().substr(0, 10), "0x80070005");

    auto null = disable_webview_general_autofill(nullptr);
    ASSERT_FALSE(null);
    // E_POINTER, reported as an error without any object to call.
    EXPECT_EQ(null.error().display().substr(0, 10), "0x80004003");
}

} // namespace
} // namespace quvix::platform
