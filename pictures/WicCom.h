// Small owners for the Windows Imaging Component's COM objects, shared by the WIC reader and
// writer (win32 build only). Each user holds its own apartment for as long as it holds objects,
// so nothing is kept between jobs and each worker thread joins COM on its own.
#pragma once

#include "runtime/Failure.h"

#if defined(_WIN32)
#include <objbase.h>
#include <wincodec.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace wic {

// One reference to a COM object, released once.
template <class Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }

    Interface* get() const { return p_; }
    Interface* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For the calls that hand out a new reference; any held one is released first.
    Interface** put() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }

private:
    Interface* p_ = nullptr;
};

// COM for the calling thread, left again when this goes. A thread already in COM in another
// mode (RPC_E_CHANGED_MODE) may still use it, but must not leave it on that caller's behalf.
class Apartment {
public:
    Apartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~Apartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// "error 0x88982F50": WIC's codes have no text in the system's tables on every Windows.
inline std::string codeText(HRESULT code) {
    char text[32];
    std::snprintf(text, sizeof text, "error 0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// An IStream of our own for the codecs: the reference count and the calls they never make; a
// derived stream gives Read, Write, Seek and Stat. Made with new, it deletes itself when the
// last reference goes.
class StreamBase : public IStream {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ISequentialStream) || IsEqualIID(id, IID_IStream)) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

protected:
    StreamBase() = default;
    virtual ~StreamBase() = default;
    // Stat's answer for a stream of `bytes`.
    static HRESULT statOf(STATSTG* status, std::uint64_t bytes, DWORD mode) {
        if (!status) return E_POINTER;
        *status = STATSTG{};
        status->type = STGTY_STREAM;
        status->cbSize.QuadPart = bytes;
        status->grfMode = mode;
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
};

// The imaging factory (WIC 1, which every Windows since XP SP3 has); null with the reason.
inline ComPtr<IWICImagingFactory> imagingFactory(runtime::Failure& why) {
    ComPtr<IWICImagingFactory> factory;
    const HRESULT made = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put()));
    if (FAILED(made)) {
        why = {runtime::Fault::unsupported, "the Windows Imaging Component is not available (" + codeText(made) + ")"};
        factory.reset();
    }
    return factory;
}

}  // namespace wic
#endif
