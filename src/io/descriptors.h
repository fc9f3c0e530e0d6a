// Standard input, output and error as the process starts.
#pragma once

namespace vantry {

// A descriptor 0, 1 or 2 closed by whoever started us would be handed to
// the next file or connection opened, and records or messages would land
// there.  Each closed one is opened on /dev/null instead, in the direction
// that keeps the fault visible: a closed standard output refuses every
// write (an output failure, as a closed pipe is), a closed standard input
// refuses every read, and a closed standard error swallows the messages.
void keep_standard_descriptors();

}  // namespace vantry
