#pragma once
// The GUI libraries (cairo, fontconfig, Xlib and libpng; FreeType comes with
// cairo) are opened when first used, not when the plug-in loads, so a host
// that only renders never maps them. Each function the platform calls is a
// slot of a table that starts at a stand-in: the first call of any opens
// every GUI library, points each slot at the library's own function and goes
// on. The libraries stay open for the rest of the process.
#include <atomic>
#include <string>

namespace qx::platform::gui {

// Opens every GUI library once; false, with `error` saying which library or
// function is missing, when one cannot be opened. Any thread; later calls
// give the first answer.
bool LoadLibraries(std::string* error = nullptr);

// What a stand-in does when the libraries cannot be opened: callers that ask
// LoadLibraries first never meet it.
[[noreturn]] void ThrowMissing();

template <class T> struct TableOf;
template <class Api, class F> struct TableOf<std::atomic<F> Api::*>
{
    using Type = Api;
};

// A function's pointer type as a slot holds it: clang makes "noreturn" part
// of the type (libpng's error calls), which the stand-in cannot match; the
// plain pointer converts from it.
template <class R, class... A> auto PlainFunction(R (*)(A...)) -> R (*)(A...);
template <class R, class... A> auto PlainFunction(R (*)(A...) noexcept) -> R (*)(A...) noexcept;
template <class F> using PlainFunctionOf = decltype(PlainFunction(F{}));

template <auto Slot, class F> struct StandIn;
template <auto Slot, class R, class... A> struct StandIn<Slot, R (*)(A...)>
{
    static R call(A... a)
    {
        if (!LoadLibraries())
            ThrowMissing();
        return (TableOf<decltype(Slot)>::Type::table().*Slot).load(std::memory_order_acquire)(a...);
    }
};
template <auto Slot, class R, class... A>
struct StandIn<Slot, R (*)(A...) noexcept> : StandIn<Slot, R (*)(A...)>
{
};

} // namespace qx::platform::gui

// A table member per function: its address once loaded, the stand-in before.
#define QX_GUI_SLOT(name)                                                                                    \
    std::atomic<PlainFunctionOf<decltype(&::name)>> name{                                                    \
        &StandIn<&Self::name, PlainFunctionOf<decltype(&::name)>>::call};
#define QX_GUI_CALL(Api, name) (::qx::platform::gui::Api::table().name.load(std::memory_order_acquire))
