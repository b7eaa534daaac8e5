// writer/: for the codecs, the engine, Python and GIMP; uses reader/ and platform/.
// An output that appears only when complete: bytes go to a fresh temporary file in the target's
// folder, which is renamed over the target by commit() and removed in every other case, so a
// failed or interrupted conversion leaves nothing behind. On Linux the temporary file has no
// name at all (O_TMPFILE) until it is complete, so even a process killed mid-write leaves
// nothing; elsewhere, and where the file system refuses O_TMPFILE, it is a hidden ".part" file.
// Unless asked to replace, the rename never takes the place of a file that exists by then, even
// one that appeared while the output was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace writer {

// What placing an output does to a file that has its name by then.
enum class Existing { keep, replace };

class OutputFile {
public:
    // A target of "-" is standard output: written as it comes, with no temporary file, so only
    // formats that never seek back (rewrite) can go there.
    explicit OutputFile(std::string target, Existing existing = Existing::keep);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The failure is a file that appeared at the target meanwhile, kept as asked: a refusal,
    // not an I/O failure.
    bool collided() const { return collided_; }

    bool write(const void* bytes, std::size_t count);
    // Room for `count` bytes (at most bufferBytes()) in the buffer, counted as written: the
    // caller fills it, so bytes made for the file land there with no copy. Null after a failure.
    std::uint8_t* claim(std::size_t count);
    static constexpr std::size_t bufferBytes() { return kBufferBytes; }
    // Overwrites `count` bytes already written, from `offset`, leaving later writes to append:
    // for a format whose start points at what is written last (a TIFF's first directory).
    bool rewrite(std::uint64_t offset, const void* bytes, std::size_t count);
#if !defined(_WIN32)
    // Appends up to `count` bytes of `sourceFd` from `offset`, in the kernel where the system
    // allows (copy_file_range), else through the buffer; `copied` is fewer at the source's end.
    bool copyFrom(int sourceFd, std::uint64_t offset, std::uint64_t count, std::uint64_t& copied);
#endif
    // finish() then place().
    bool commit();
    // Writes out what is buffered, gives the file its temporary name and closes it, so a full
    // disk or an I/O error shows here, before anything is replaced.
    bool finish();
    // After finish(): renames the file over the target.
    bool place();
    // After place(): removes the file placed, for a caller whose later step failed.
    void withdraw();
    // The target name ("x.png") that a temporary file's name (".x.png.1a2b3c4d.part") is for, or
    // empty for any other name: what a process killed between finish() and place() leaves.
    static std::string targetOfTemporary(const std::string& name);
    // A hint that about `bytes` will follow: where the file system can, their space is set
    // aside at once, which makes a large write about a quarter faster. Never fails.
    void expect(std::uint64_t bytes);

private:
    // Large enough that writes cost few system calls (measured: 1 MiB beats 256 KiB by about
    // 15% on a 300 MB PPM), small beside any image.
    static constexpr std::size_t kBufferBytes = 1024 * 1024;

    bool flush();
    bool writeThrough(const std::uint8_t* bytes, std::size_t count);
    void fail(const std::string& what, int code);

    std::string target_, temporary_;  // temporary_ is empty while the file has no name
    Existing existing_;
    bool standardOutput_ = false;
    int fd_ = -1;
    bool finished_ = false, committed_ = false, collided_ = false;
    std::string error_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    bool kernelCopy_ = true;
};

// An existing file moved to a hidden name beside it, so that its place can take a new file and
// still be given back if a later step fails. A folder, or nothing, at the path is left alone.
// Unless discard() is called, the file is put back when this goes out of scope.
class SetAside {
public:
    explicit SetAside(std::string path);
    ~SetAside();
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // An old file was moved aside (and not yet put back or removed).
    bool held() const { return !aside_.empty(); }
    // Puts the old file back, over whatever now has its name.
    bool restore();
    // Removes the old file for good.
    void discard();

private:
    std::string path_, aside_;
    std::string error_;
};

}  // namespace writer
