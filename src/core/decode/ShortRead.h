#pragma once
// The one failure the decode kernels raise for the file itself.

namespace stratafile {

// A positional read came up short: the file changed under the load or failed.
// The load that started the decode turns it into its own error.
struct ShortRead {};

}  // namespace stratafile
