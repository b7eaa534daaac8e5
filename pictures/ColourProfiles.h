// The colour layer over a reader's rows: a picture whose file describes its colours (an ICC
// profile, PNG's gAMA and cHRM) is converted to sRGB as it is read, with Little CMS: relative
// colorimetric intent and black point compensation, as vips and browsers convert by default. One
// transform for the picture (or, for 8-bit RGB through a matrix-shaper profile, tables of its
// curves and colorants), rows in and rows out; alpha is laid over the background after the
// colours are converted. Rows are taken in batches of 2 MiB of stored samples, the next read on
// a second thread while one is converted: 4 MiB beside the reader's own memory, from the run's
// budget. Free of any codec: the readers give the profile and their stored samples.
#pragma once

#include "ImageReader.h"

#include <memory>

namespace pictures {

// `stored` converted to sRGB where its colour tags call for it. `stored` itself where they do not:
// keepValues, no profile, an sRGB one (sRGB's colorants and tone curves, or PNG's sRGB chunk: the
// samples are then exactly as stored), a build without Little CMS. A profile that is damaged,
// unusable or not for the pixels' colours leaves the values as stored (CMYK by the plain ink
// rule), and the reader's warning says so.
std::unique_ptr<ImageReader> colourManaged(std::unique_ptr<ImageReader> stored, const ReadLimits& limits);

// Whether this build converts colours by their profiles (it has Little CMS).
bool convertsColours();

}  // namespace pictures
