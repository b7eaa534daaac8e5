/*
 * Settles the fate of each input by asking the disk about names, before a byte is converted;
 * makeFolder is the one function here that changes the disk. planBatch takes the inputs in order
 * and carries the claimed output names from one to the next, so an earlier input wins a name that
 * two would share. BatchInputs tells it whether an output is really one of the inputs, and
 * pairInputs uses the same lookup to keep a pair from being listed by both of its files.
 */
#include "Batch.h"

#include "platform/Platform.h"
#include "reader/PairInspection.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace engine {

namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 text on every system (on Windows see platform/WidePaths.h); these hand them
// to std::filesystem for its lexical work and back. Its calls into the system take
// platform::systemPath.
fs::path pathOf(const std::string& text) { return fs::u8path(text); }
std::string textOf(const fs::path& path) { return path.u8string(); }
// The form in which names are compared: "a/./b.png" and "a/x/../b.png" both become "a/b.png". This
// is work on text alone, so links are not followed and a relative path does not equal its absolute
// form.
std::string keyOf(const std::string& path) { return textOf(pathOf(path).lexically_normal()); }

// The link itself is looked at, not what it points to, so a link whose target is gone still counts
// as something that exists.
fs::file_type typeOf(const std::string& path) {
    std::error_code error;
    return fs::symlink_status(platform::systemPath(path), error).type();
}

bool isPipeOrDevice(fs::file_type type) {
    return type == fs::file_type::fifo || type == fs::file_type::character || type == fs::file_type::block ||
           type == fs::file_type::socket;
}

// The folders where the system keeps devices and its own state: a name there is never a
// file of the user's (/dev/stdout.png would be made in /dev). Each folder is resolved once a
// run (`seen`), since a batch's outputs mostly share one.
std::optional<std::string> systemFolderOf(const std::string& output,
                                          std::map<std::string, std::optional<std::string>>& seen) {
#if defined(_WIN32)
    (void)output, (void)seen;
    return std::nullopt;
#else
    std::error_code error;
    const fs::path given = fs::absolute(pathOf(output), error).parent_path();
    if (error) return std::nullopt;
    const auto known = seen.find(given.string());
    if (known != seen.end()) return known->second;
    std::optional<std::string> system;
    // Links are resolved, so a folder that is a link into /dev is caught too. The weak form also
    // accepts a folder that does not exist yet.
    const fs::path folder = fs::weakly_canonical(given, error);
    for (const char* name : {"/dev", "/proc", "/sys"}) {
        // The slash in the prefix keeps "/device" from passing for "/dev", while "/dev/shm" does
        // count as inside it.
        const std::string text = folder.string(), prefix = std::string(name) + "/";
        if (!error && !system && (text == name || text.compare(0, prefix.size(), prefix) == 0)) system = name;
    }
    seen.emplace(given.string(), system);
    return system;
#endif
}

// The run's inputs, to tell whether a path names one of them: the same path, or the same file
// under another name (a hard or symbolic link, a path through ".."). Only inputs of the path's
// size are asked about the file itself, so a batch of many files is not compared pairwise.
class BatchInputs {
public:
    explicit BatchInputs(const std::vector<std::string>& inputs) : inputs_(inputs) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // emplace keeps the first of two equal names, so a repeated input is found under its
            // earliest index.
            byName_.emplace(keyOf(inputs[i]), i);
            std::error_code missing;
            const std::uintmax_t size = fs::file_size(platform::systemPath(inputs[i]), missing);
            // An input whose size cannot be had is left out here and can be found by name only.
            if (!missing) bySize_.emplace(size, i);
        }
    }

    // Whether `path` names input `i`.
    bool names(const std::string& path, std::size_t i) const {
        std::error_code ignored;
        // With an error code, equivalent answers false for a path that does not exist, so an
        // output not yet made is compared by name alone.
        return keyOf(path) == keyOf(inputs_[i]) ||
               fs::equivalent(platform::systemPath(path), platform::systemPath(inputs_[i]), ignored);
    }

    // An input that `path` names, if any.
    std::optional<std::size_t> find(const std::string& path) const {
        const auto byName = byName_.find(keyOf(path));
        if (byName != byName_.end()) return byName->second;
        std::error_code missing;
        const std::uintmax_t size = fs::file_size(platform::systemPath(path), missing);
        // A path without a size cannot be matched to an input by its file, and its name was
        // already looked up.
        if (missing) return std::nullopt;
        const auto [first, last] = bySize_.equal_range(size);
        for (auto it = first; it != last; ++it)
            if (names(path, it->second)) return it->second;
        return std::nullopt;
    }

private:
    // A reference, so the caller's list must outlive this object and stay unchanged.
    const std::vector<std::string>& inputs_;
    std::map<std::string, std::size_t> byName_;
    std::multimap<std::uintmax_t, std::size_t> bySize_;
};

}  // namespace

std::size_t BatchPlan::count(InputFate f) const {
    return static_cast<std::size_t>(std::count(fate.begin(), fate.end(), f));
}

// `unreadable` is indexed like the inputs and needs an entry for each. A refused or unreadable
// input does not stop the others.
BatchPlan planBatch(const BatchRequest& request, const std::vector<runtime::Failure>& unreadable,
                    const std::string& extension, layouts::ImageFormat format, const OutputsOf& outputsOf,
                    const std::string& what) {
    const std::vector<std::string>& given = request.inputs;
    BatchPlan plan;
    // Failed is the starting value, so the early exits below need only fill in the reason.
    plan.fate.assign(given.size(), InputFate::failed);
    plan.early.resize(given.size());
    plan.found.resize(given.size());
    plan.jobOf.assign(given.size(), SIZE_MAX);
    const BatchInputs inputs(given);
    std::set<std::string> taken;
    std::map<std::string, std::optional<std::string>> systemFolders;
    for (std::size_t i = 0; i < given.size(); ++i) {
        runtime::Failure& failure = plan.early[i].failure;
        if (unreadable[i]) {
            failure = unreadable[i];
            continue;
        }
        const auto refuse = [&failure](std::string why) { failure = {runtime::Fault::refused, std::move(why)}; };
        const fs::path input = pathOf(given[i]);
        std::error_code statusError;
        std::string target = request.output;
        if (target.empty()) {
            // Here links are followed, so a link to a pipe counts as one. With a directory named,
            // the output has a place of its own and the question does not arise.
            if (request.directory.empty() &&
                isPipeOrDevice(fs::status(platform::systemPath(given[i]), statusError).type())) {
                refuse("a pipe or a device, so nothing is made beside it" +
                       (request.naming ? ": name " + what + " with " + request.naming : std::string()));
                continue;
            }
            const fs::path folder = request.directory.empty() ? input.parent_path() : pathOf(request.directory);
            // stem drops the last extension only: "scans/a.b.rgb" with "png" becomes
            // "scans/a.b.png".
            target = textOf(folder / input.stem()) + "." + extension;
        }
        // Standard output is no file, so the checks for overwriting, sharing and existing outputs
        // do not apply.
        if (target == kStandardStream) {
            plan.fate[i] = InputFate::job;
            plan.jobOf[i] = plan.jobs.size();
            plan.jobs.push_back({given[i], target, format, writer::Existing::keep, std::nullopt});
            continue;
        }
        const std::vector<std::string> outputs = outputsOf(target);
        std::vector<std::string> keys;
        bool overwritesInput = false;
        std::optional<std::size_t> otherInput;
        std::optional<std::string> systemFolder, notAFile;
        for (const std::string& output : outputs) {
            overwritesInput = overwritesInput || inputs.names(output, i);
            // This lookup can return input i itself, which is why overwritesInput is tested first
            // below: otherwise the message would call it "another input".
            if (!otherInput) otherInput = inputs.find(output);
            if (!systemFolder) systemFolder = systemFolderOf(output, systemFolders);
            // Two things are gathered here: files that may be replaced on request, and anything
            // else in the way, such as a folder, which is refused even when overwriting was asked
            // for.
            const fs::file_type type = typeOf(output);
            if (type == fs::file_type::regular || type == fs::file_type::symlink) {
                plan.found[i].push_back(output);
            } else if (type != fs::file_type::not_found && !notAFile) {
                notAFile = output;
            }
            keys.push_back(keyOf(output));
        }
        // `taken` holds the names of earlier inputs only, since this input's own are added after
        // it has passed.
        const bool overlaps =
            std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return taken.count(k) > 0; });
        if (overwritesInput) {
            refuse(what + " would overwrite the input");
        } else if (otherInput) {
            refuse(what + " would overwrite " + given[*otherInput] + ", another input");
        } else if (overlaps) {
            refuse("another input already writes " + target);
        } else if (systemFolder) {
            refuse(target + " is in " + *systemFolder + ", the system's own folder: name " + what + " elsewhere");
        } else if (notAFile) {
            refuse(*notAFile + " exists and is not a file (a folder, say), so it is never replaced");
        } else {
            // Claimed even when the input then turns out skipped or existing, so a later input
            // with the same target is refused and not judged by the file on disk.
            taken.insert(keys.begin(), keys.end());
            // With one file of a pair present, `some` is true and `all` false, so a run that skips
            // reports "exists".
            const bool some = !plan.found[i].empty(), all = plan.found[i].size() == outputs.size();
            if (some && request.existing == ExistingOutput::refuse) {
                plan.fate[i] = InputFate::exists;
            } else if (some && request.existing == ExistingOutput::skip) {
                // Half a pair is not a finished output: skipping it would leave it broken.
                plan.fate[i] = all ? InputFate::skipped : InputFate::exists;
            } else {
                plan.fate[i] = InputFate::job;
                plan.jobOf[i] = plan.jobs.size();
                // The job carries the choice on to the writer, since a file can appear between
                // this plan and the writing.
                plan.jobs.push_back(
                    {given[i], target, format,
                     request.existing == ExistingOutput::overwrite ? writer::Existing::replace : writer::Existing::keep,
                     std::nullopt});
            }
            continue;
        }
        // Only refused inputs get here, as the others have continued. Their lists are emptied,
        // while a job that overwrites keeps the names of what it replaces.
        plan.found[i].clear();
    }
    return plan;
}

std::vector<std::string> pairInputs(const std::vector<std::string>& given) {
    const BatchInputs inputs(given);
    std::vector<std::string> pairs;
    std::set<std::string> named;
    for (const std::string& input : given) {
        const reader::PairFiles files = reader::findPair(input);
        if (files.given != reader::PairFiles::Given::headerFile) {
            // The pixel file is looked for among all the inputs, later ones too, so the order of
            // the two names does not matter. `named` catches two inputs that lead to the same
            // pixel file when it was not given itself.
            pairs.push_back(input);
        } else if (!inputs.find(files.pixels) && named.insert(keyOf(files.pixels)).second) {
            pairs.push_back(files.pixels);
        }
    }
    return pairs;
}

std::string outputFolder(const BatchRequest& request) {
    if (request.output == kStandardStream) return {};
    // "out/a.png" gives "out", and a bare "a.png" gives an empty text.
    return request.output.empty() ? request.directory : textOf(pathOf(request.output).parent_path());
}

std::string makeFolder(const std::string& folder) {
    if (folder.empty()) return {};
    std::error_code failed;
    // create_directories also returns false for a folder that already exists, so the error code is
    // what tells a failure.
    fs::create_directories(platform::systemPath(folder), failed);
    return failed ? "cannot create the folder " + folder + ": " + failed.message() : std::string();
}

}  // namespace engine
