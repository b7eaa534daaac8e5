// JPEG and TIFF in the Windows build, encoded by the Windows Imaging Component with the options
// it honours: the quality; the chroma subsampling from Windows 8 on (before, its own 4:2:0);
// TIFF's compression, without the horizontal predictor, and no BigTIFF.
#if defined(_WIN32)
#include "FormatWriters.h"
#include "SourceRows.h"
#include "WicCom.h"
#include "reader/SwapRedBlue.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <new>
#include <vector>

namespace pictures {

namespace {

// Turns an image's raw rows into a finished JPEG or TIFF. The two public functions at the end
// differ only in their checks and in a callback that fills the encoder's option bag; both hand
// over to one shared routine. That routine starts COM, makes the temporary stream, sets up encoder
// and frame, feeds the pixels band by band, commits, and only then copies the result into the
// job's output. A false return usually comes with a reason, but cancellation and a failing output
// leave the reason untouched.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    // Copying is barred because two owners would close the same handle twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    // INVALID_HANDLE_VALUE, not null, stands for no handle, matching what CreateFileW returns on
    // failure.
    HANDLE h_;
};

// What the encoder writes goes first to a scratch file, since WIC's TIFF encoder goes back to
// fill in offsets and OutputFile only appends; it is copied into the output once the encoder
// has finished. The scratch file is deleted by the system when its handle closes, so it never
// outlives the process however that ends.
class ScratchStream final : public wic::StreamBase {
public:
    // Null with the reason.
    static wic::ComPtr<IStream> make(runtime::Failure& why) {
        wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
        wic::ComPtr<IStream> stream;
        const auto refused = [&why] {
            why = {runtime::Fault::io, "cannot make a scratch file for the encoder (" +
                                           wic::codeText(HRESULT_FROM_WIN32(GetLastError())) + ")"};
        };
        // GetTempPathW gives 0 on failure, and a length above MAX_PATH is the size it would have
        // needed, with the folder not filled in. GetTempFileNameW, given 0, picks an unused name
        // and creates an empty file there.
        if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"lrg", 0, name) == 0) {
            refused();
            return stream;
        }
        // Reopens the file just created: CREATE_ALWAYS accepts that it exists, and share mode 0
        // keeps others from opening it meanwhile.
        HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // The reason is taken before DeleteFileW, which could overwrite the last error. The
            // explicit delete is needed because no handle with delete-on-close was ever opened.
            refused();
            DeleteFileW(name);
            return stream;
        }
        *stream.put() = new (std::nothrow) ScratchStream(file);
        if (!stream) {
            // With no stream made, nothing else owns the handle; closing it also deletes the file.
            // Once a stream exists, its Handle member does this.
            CloseHandle(file);
            why = {runtime::Fault::noMemory, "out of memory"};
        }
        return stream;
    }

    HRESULT STDMETHODCALLTYPE Read(void* into, ULONG count, ULONG* got) override {
        DWORD n = 0;
        const BOOL ok = ReadFile(file_.get(), into, count, &n, nullptr);
        if (got) *got = n;
        // A short read is still a success: S_FALSE passes SUCCEEDED, so callers must go by the
        // count in `got` to find the end.
        return !ok ? HRESULT_FROM_WIN32(GetLastError()) : n < count ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* bytes, ULONG count, ULONG* put) override {
        DWORD n = 0;
        const BOOL ok = WriteFile(file_.get(), bytes, count, &n, nullptr);
        if (put) *put = n;
        // A partial write counts as a failure too, and both cases give the same code.
        return ok && n == count ? S_OK : STG_E_MEDIUMFULL;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
        LARGE_INTEGER now{};
        // STREAM_SEEK_SET, CUR and END have the same values 0, 1 and 2 as FILE_BEGIN, FILE_CURRENT
        // and FILE_END, so the origin passes through unchanged.
        if (!SetFilePointerEx(file_.get(), move, &now, origin)) return HRESULT_FROM_WIN32(GetLastError());
        if (at) at->QuadPart = static_cast<ULONGLONG>(now.QuadPart);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        LARGE_INTEGER here{}, zero{}, end{};
        end.QuadPart = static_cast<LONGLONG>(size.QuadPart);
        // SetEndOfFile cuts or extends at the current position, while IStream::SetSize must leave
        // the seek pointer alone. So the position is read by a move of zero, the pointer goes to
        // the new end, and afterwards it is put back.
        if (!SetFilePointerEx(file_.get(), zero, &here, FILE_CURRENT) ||
            !SetFilePointerEx(file_.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get()) ||
            !SetFilePointerEx(file_.get(), here, nullptr, FILE_BEGIN)) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* status, DWORD) override {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file_.get(), &size)) return HRESULT_FROM_WIN32(GetLastError());
        return statOf(status, static_cast<std::uint64_t>(size.QuadPart), STGM_READWRITE);
    }

private:
    // Private, so that make() is the only way to get a stream and the handle passed in is already
    // known to be valid.
    explicit ScratchStream(HANDLE file) : file_(file) {}

    Handle file_;
};

// Everything the stream holds, from its start, into `out`.
bool copyInto(IStream& stream, writer::OutputFile& out, runtime::Failure& why) {
    // The encoder may leave the position anywhere, so the copy has to rewind first.
    LARGE_INTEGER start{};
    HRESULT result = stream.Seek(start, STREAM_SEEK_SET, nullptr);
    std::vector<std::uint8_t> block(512 * 1024);
    // `got` starts at 1 only to enter the loop; a read of 0 bytes ends it. A scratch file of
    // 700,000 bytes comes as 524,288, then 175,712 with S_FALSE, then 0.
    for (ULONG got = 1; SUCCEEDED(result) && got > 0 && out.ok();) {
        result = stream.Read(block.data(), static_cast<ULONG>(block.size()), &got);
        if (SUCCEEDED(result) && got > 0) out.write(block.data(), got);
    }
    if (FAILED(result))
        why = {runtime::Fault::io, "cannot read back the encoder's scratch file (" + wic::codeText(result) + ")"};
    // When only `out` has failed, the result is false and `why` stays as it was.
    return SUCCEEDED(result) && out.ok();
}

// The caller fills the union member that belongs to `type`; the tag is set here on the by-value
// copy. The option is found by its name alone, and the cast is there because PROPBAG2 takes a
// non-const string that Write only reads.
bool writeProperty(IPropertyBag2& bag, const wchar_t* name, VARTYPE type, VARIANT value) {
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(name);
    value.vt = type;
    return SUCCEEDED(bag.Write(1, &option, &value));
}

// The rows in bands, as blue, green, red, then the frame and the file committed.
bool encode(const GUID& container, const char* kind, const WriteJob& job,
            const std::function<bool(IPropertyBag2&, runtime::Failure&)>& setOptions, runtime::Failure& why) {
    // Declared before every COM pointer in this function, so it is destroyed after them; releasing
    // them once COM has been shut down would be invalid.
    const wic::Apartment apartment;
    if (!apartment.usable()) {
        why = {runtime::Fault::io, "cannot start COM (" + wic::codeText(apartment.result()) + ")"};
        return false;
    }
    // Always returns false, so a failing step can record its reason and leave in one statement.
    const auto failed = [&](const char* what, HRESULT result) {
        why = {runtime::Fault::io, std::string(what) + " (" + wic::codeText(result) + ")"};
        return false;
    };
    wic::ComPtr<IWICImagingFactory> factory = wic::imagingFactory(why);
    if (!factory) return false;
    wic::ComPtr<IStream> scratch = ScratchStream::make(why);
    if (!scratch) return false;
    wic::ComPtr<IWICBitmapEncoder> encoder;
    HRESULT result = factory->CreateEncoder(container, nullptr, encoder.put());
    if (FAILED(result)) return failed((std::string("this Windows has no ") + kind + " encoder").c_str(), result);
    if (FAILED(result = encoder->Initialize(scratch.get(), WICBitmapEncoderNoCache))) {
        return failed("cannot start the encoder", result);
    }
    wic::ComPtr<IWICBitmapFrameEncode> frame;
    wic::ComPtr<IPropertyBag2> options;
    if (FAILED(result = encoder->CreateNewFrame(frame.put(), options.put()))) {
        return failed("cannot start the encoder", result);
    }
    // The bag comes from CreateNewFrame and is consumed by the frame's Initialize, so options must
    // be written between the two. The callback sets `why` itself when it refuses.
    if (!setOptions(*options.get(), why)) return false;
    if (FAILED(result = frame->Initialize(options.get()))) return failed("the encoder refuses the options", result);
    const auto w = static_cast<UINT>(job.image.width), h = static_cast<UINT>(job.image.height);
    if (FAILED(result = frame->SetSize(w, h))) return failed("the encoder refuses the size", result);
    // SetPixelFormat takes this as a request and overwrites it with the format the encoder will
    // really use, so success alone does not mean blue-first pixels; the value is checked again
    // below.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(result = frame->SetPixelFormat(&format))) return failed("the encoder refuses 24-bit pixels", result);
    const bool blueFirst = IsEqualGUID(format, GUID_WICPixelFormat24bppBGR);
    if (!blueFirst && !IsEqualGUID(format, GUID_WICPixelFormat24bppRGB)) {
        why = {runtime::Fault::unsupported,
               std::string("the system's ") + kind + " encoder takes no 24-bit RGB pixels"};
        return false;
    }

    SourceRows pixels;
    if (!pixels.open(job.image, why)) return false;
    pixels.inOrder();
    const std::size_t rowBytes = pixels.rowBytes();
    // WritePixels takes its stride as a UINT; this check makes the narrowing casts in the loop
    // lossless.
    if (rowBytes > std::numeric_limits<UINT>::max()) {
        why = {runtime::Fault::tooLarge,
               "a row of " + std::to_string(job.image.width) + " pixels is too wide for the " + kind + " encoder"};
        return false;
    }
    // About a megabyte a band, at least a row.
    const auto rowsPerBand = static_cast<std::int32_t>(
        std::clamp<std::size_t>((1u << 20) / rowBytes, 1, static_cast<std::size_t>(job.image.height)));
    // With rows of 12,000 bytes, 1,048,576 / 12,000 gives 87 rows and a band of 1,044,000 bytes. A
    // row above a megabyte would give 0 and is raised to 1. Height and row length must be at least
    // 1, for the clamp and the division.
    std::vector<std::uint8_t> band(rowBytes * static_cast<std::size_t>(rowsPerBand));
    const reader::SwapKernel swapRedBlue = reader::bestSwapKernel();
    for (std::int32_t row = 0; row < job.image.height; row += rowsPerBand) {
        // Checked once a band. Nothing has reached `job.out` at this point, since everything so
        // far went to the scratch stream.
        if (job.cancelled.load()) return false;
        // The last band may be shorter: 200 rows in bands of 87 go as 87, 87 and 26.
        const std::int32_t rows = std::min(rowsPerBand, job.image.height - row);
        if (!pixels.readRows(row, rows, band.data())) {
            why = {runtime::Fault::io, "cannot read " + job.image.pixelPath};
            return false;
        }
        // The source rows are red first, so they are swapped in place only if the encoder kept
        // BGR. The kernel's count is in pixels, not bytes.
        if (blueFirst)
            swapRedBlue(band.data(), static_cast<std::size_t>(rows) * static_cast<std::size_t>(job.image.width));
        // Fits a UINT, as a band is at most a megabyte or one single row, whose size was checked
        // above.
        const auto bytes = static_cast<UINT>(rowBytes * static_cast<std::size_t>(rows));
        const auto rowCount = static_cast<UINT>(rows), stride = static_cast<UINT>(rowBytes);
        if (FAILED(result = frame->WritePixels(rowCount, stride, bytes, band.data()))) {
            return failed("the encoder fails", result);
        }
        // Counts raw pixel bytes handed over, not encoded bytes. Relaxed order is enough for a
        // counter that publishes no other data.
        job.bytesDone.fetch_add(bytes, std::memory_order_relaxed);
    }
    // The frame must be committed before the encoder; the short circuit keeps `result` at
    // whichever step failed. Only after both is the scratch file complete enough to copy.
    if (FAILED(result = frame->Commit()) || FAILED(result = encoder->Commit())) {
        return failed("the encoder cannot finish the file", result);
    }
    return copyInto(*scratch.get(), job.out, why);
}

}  // namespace

bool writeJpeg(const WriteJob& job, runtime::Failure& why) {
    // Capturing the job by reference is fine because encode() calls this before it returns.
    const auto setOptions = [&job](IPropertyBag2& bag, runtime::Failure& problem) {
        VARIANT quality{};
        // WIC takes the quality as a float from 0 to 1, so 85 becomes 0.85.
        quality.fltVal = static_cast<float>(job.options.jpegQuality) / 100.0f;
        if (!writeProperty(bag, L"ImageQuality", VT_R4, quality)) {
            problem = {runtime::Fault::unsupported,
                       "the JPEG encoder refuses the quality " + std::to_string(job.options.jpegQuality)};
            return false;
        }
        VARIANT subsampling{};
        // Any setting other than 4:4:4 and 4:2:2 ends up as 4:2:0.
        subsampling.bVal = job.options.jpegSubsampling == ChromaSubsampling::s444   ? WICJpegYCrCbSubsampling444
                           : job.options.jpegSubsampling == ChromaSubsampling::s422 ? WICJpegYCrCbSubsampling422
                                                                                    : WICJpegYCrCbSubsampling420;
        // Known to the encoder from Windows 8; before that it keeps its own choice (4:2:0).
        writeProperty(bag, L"JpegYCrCbSubsampling", VT_UI1, subsampling);
        // Unlike the quality, a refused subsampling does not fail the job.
        return true;
    };
    return encode(GUID_ContainerFormatJpeg, "JPEG", job, setOptions, why);
}

bool writeTiff(const WriteJob& job, runtime::Failure& why) {
    // The first factor is 64 bits wide, so the whole product is computed in 64 bits and cannot
    // overflow even at the largest 32-bit signed sides.
    const std::uint64_t pixelBytes =
        std::uint64_t{static_cast<std::uint32_t>(job.image.width)} * 3 * static_cast<std::uint32_t>(job.image.height);
    // Classic TIFF offsets have 32 bits and the file holds more than pixels, so the limit sits
    // 65,536 bytes lower, at 4,294,901,759. 40,000 x 40,000 needs 4,800,000,000 bytes and is
    // refused; 40,000 x 30,000 needs 3,600,000,000 and passes. Compressed sizes are not known
    // beforehand, so they are not tested here.
    if (job.options.tiffCompression == TiffCompression::none && pixelBytes > 0xFFFFFFFFu - 65536) {
        why = {runtime::Fault::tooLarge,
               "an uncompressed TIFF of " + std::to_string(job.image.width) + " x " + std::to_string(job.image.height) +
                   " pixels passes 4 GiB, which Windows' TIFF encoder cannot write (no BigTIFF); compress it"};
        return false;
    }
    const auto setOptions = [&job](IPropertyBag2& bag, runtime::Failure& problem) {
        VARIANT method{};
        // Anything but LZW and none is written as ZIP.
        method.bVal = job.options.tiffCompression == TiffCompression::lzw    ? WICTiffCompressionLZW
                      : job.options.tiffCompression == TiffCompression::none ? WICTiffCompressionNone
                                                                             : WICTiffCompressionZIP;
        // A refusal here ends the job, rather than letting the encoder pick a compression of its
        // own.
        if (!writeProperty(bag, L"TiffCompressionMethod", VT_UI1, method)) {
            problem = {runtime::Fault::unsupported, "the TIFF encoder refuses the compression asked for"};
            return false;
        }
        return true;
    };
    return encode(GUID_ContainerFormatTiff, "TIFF", job, setOptions, why);
}

}  // namespace pictures
#endif
