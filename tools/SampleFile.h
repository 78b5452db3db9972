#pragma once

#include "tools/SampleOptions.h"

namespace sample {

// Writes the sample card database the options describe; returns the exit status. A file that
// holds tables already is refused and left as it was.
int make(const Options& o);

} // namespace sample
