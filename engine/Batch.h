// A run's inputs and what becomes of each before any work starts: its output's name, and the
// rules every front end shares so that no run replaces a file the user did not ask it to: an
// output that exists is refused unless replacing or skipping it was asked for, an input is
// never replaced, two inputs never share an output, and nothing is made beside a pipe or a
// device or inside the system's device folders.
#pragma once

#include "Conversion.h"

#include <functional>
#include <string>
#include <vector>

namespace engine {

// What to do with an output that already exists.
enum class ExistingOutput { refuse, overwrite, skip };

// The name that stands for standard output as an output (convert only).
constexpr const char* kStandardStream = "-";

struct BatchRequest {
    std::vector<std::string> inputs;
    std::string output;     // the one input's output, or kStandardStream; empty: named from each input
    std::string directory;  // the outputs' folder; empty: beside each input
    ExistingOutput existing = ExistingOutput::refuse;
    // How the front end's user names an output ("-o"), told where an input is a pipe or a device.
    const char* naming = nullptr;
};

// The outputs a target stands for: itself for a picture, both files for a pair.
using OutputsOf = std::function<std::vector<std::string>(const std::string& target)>;

enum class InputFate {
    job,      // converted by plan.jobs[plan.jobOf[i]]
    failed,   // refused before any work: plan.early[i].failure says why
    exists,   // an output exists (plan.found[i]) and replacing was not asked for
    skipped,  // every output exists (plan.found[i]) and skipping was asked for
};

struct BatchPlan {
    std::vector<ConversionJob> jobs;
    std::vector<InputFate> fate;
    std::vector<ConversionResult> early;          // failed inputs' reasons
    std::vector<std::vector<std::string>> found;  // exists and skipped: the outputs already there
    std::vector<std::size_t> jobOf;               // SIZE_MAX for an input that is no job

    std::size_t count(InputFate f) const;
};

// Each input's target is `output`, else its name with `extension`, beside it or in `directory`.
// An input that cannot be read (its reason in `unreadable`, none for the others) fails first
// and claims no output name. `what` names the outputs in messages ("the output", "the pair").
BatchPlan planBatch(const BatchRequest& request, const std::vector<runtime::Failure>& unreadable,
                    const std::string& extension, layouts::ImageFormat format, const OutputsOf& outputsOf,
                    const std::string& what);

// The inputs as pairs: a pair named by its header file stands for its pixel file, and is left
// out when that pixel file is given too ("scans/*" names both files of every pair).
std::vector<std::string> pairInputs(const std::vector<std::string>& given);

// The folder the outputs go into when it is one for all: the directory, or the one in the
// output's path; empty when each goes beside its input or to standard output.
std::string outputFolder(const BatchRequest& request);

// Makes the folder when missing; the reason when it cannot be made, else empty.
std::string makeFolder(const std::string& folder);

}  // namespace engine
